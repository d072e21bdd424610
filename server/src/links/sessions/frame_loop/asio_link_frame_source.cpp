#include "links/sessions/frame_loop/asio_link_frame_source.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "rt/tasks/time.hpp"

namespace korvane::server_link {
namespace {

namespace asio = boost::asio;

rt::Awaitable<LinkReadStatus> read_all(asio::ip::tcp::socket& socket, std::span<unsigned char> into) {
  auto [error, read] = co_await asio::async_read(socket, asio::buffer(into.data(), into.size()),
                                                 asio::as_tuple(asio::use_awaitable));
  if (!error && read == into.size()) co_return LinkReadStatus::Done;
  if (error == asio::error::eof) co_return LinkReadStatus::EndOfStream;
  co_return LinkReadStatus::Failed;
}

}  // namespace

rt::Awaitable<LinkReadStatus> AsioLinkFrameSource::read_exact(
    std::span<unsigned char> into, std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) co_return co_await read_all(*socket_, into);
  const auto now = std::chrono::steady_clock::now();
  if (*deadline <= now) co_return LinkReadStatus::TimedOut;
  auto read = co_await rt::timeout(*deadline - now, read_all(*socket_, into));
  co_return read.value_or(LinkReadStatus::TimedOut);
}

}  // namespace korvane::server_link
