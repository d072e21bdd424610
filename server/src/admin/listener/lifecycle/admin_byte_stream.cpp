#include "admin/listener/lifecycle/admin_byte_stream.hpp"

#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace korvane::admin_lifecycle {

void AdminByteStream::start_read(BufferRun<boost::asio::mutable_buffer> buffers, TransferHandler handler) {
  if (tls_ != nullptr) {
    tls_->async_read_some(buffers, std::move(handler));
  } else {
    socket_.async_read_some(buffers, std::move(handler));
  }
}

void AdminByteStream::start_write(BufferRun<boost::asio::const_buffer> buffers, TransferHandler handler) {
  if (tls_ != nullptr) {
    tls_->async_write_some(buffers, std::move(handler));
  } else {
    socket_.async_write_some(buffers, std::move(handler));
  }
}

void AdminByteStream::start_teardown(boost::beast::role_type role, const executor_type& executor,
                                     TeardownHandler handler) {
  auto bound = boost::asio::bind_executor(executor, std::move(handler));
  if (tls_ != nullptr) {
    boost::beast::async_teardown(role, *tls_, std::move(bound));
  } else {
    boost::beast::websocket::async_teardown(role, socket_, std::move(bound));
  }
}

}  // namespace korvane::admin_lifecycle
