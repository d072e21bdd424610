#include "links/sessions/cleanup/link_cleanup.hpp"

#include <cstdio>
#include <utility>

#include "links/runtime/link_transitions.hpp"
#include "links/sessions/publication/link_publication.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::server_link {
namespace {

rt::Awaitable<void> run_link_cleanup_worker(LinkCleanupReceiver requests, std::weak_ptr<LinkRuntime> weak) {
  while (true) {
    auto request = co_await requests.recv();
    if (!request) co_return;  // every sender is gone
    const auto runtime = weak.lock();
    if (!runtime) continue;
    co_await clean_up_link_attempt(*runtime, std::move(*request));
  }
}

}  // namespace

LinkCleanupTicket::LinkCleanupTicket(const LinkRuntime& runtime, std::string link_name, LinkGeneration generation)
    : sender_(runtime.cleanup_sender()), link_name_(std::move(link_name)), generation_(generation) {}

LinkCleanupTicket::LinkCleanupTicket(LinkCleanupTicket&& other) noexcept
    : sender_(other.sender_),
      link_name_(std::move(other.link_name_)),
      generation_(other.generation_),
      published_(other.published_),
      withdrawn_(other.withdrawn_) {
  other.moved_ = true;
}

LinkCleanupTicket::~LinkCleanupTicket() {
  if (moved_ || withdrawn_) return;
  if (!sender_.send(LinkCleanupRequest{std::move(link_name_), generation_, published_})) {
    std::fwrite(kLinkCleanupClosedLine.data(), 1, kLinkCleanupClosedLine.size(), stderr);
  }
}

void ensure_link_cleanup_worker(const std::shared_ptr<LinkRuntime>& runtime, rt::IoContextRef where) {
  auto receiver = runtime->take_cleanup_receiver();
  if (!receiver) return;
  // Detached: the worker ends when the runtime and with it every sender is gone.
  (void)rt::spawn(where, run_link_cleanup_worker(std::move(*receiver), runtime));
}

rt::Awaitable<void> clean_up_link_attempt(LinkRuntime& runtime, LinkCleanupRequest request) {
  if (request.published) {
    LinkEndReason ended;
    (void)co_await withdraw_link(runtime, request.link_name, request.generation, std::move(ended));
    co_return;
  }
  auto setup = co_await runtime.setup_lock().lock();
  auto directory = co_await runtime.directory().lock();
  bool aborted = false;
  {
    auto state = co_await runtime.link_state().lock();
    aborted = abort_unsynchronized_session(*state, request.link_name, request.generation);
  }
  if (const auto index = directory->peer_index.find(request.link_name);
      index != directory->peer_index.end() && index->second.generation == request.generation) {
    directory->peer_index.erase(index);
  }
  if (const auto direct = directory->direct_servers.find(request.link_name);
      aborted && direct != directory->direct_servers.end() && direct->second.generation == request.generation) {
    (void)remove_server_from_directory(*directory, request.link_name);
  }
}

}  // namespace korvane::server_link
