#pragma once
// Whatever a link attempt leaves behind when it ends without its own withdrawal (a failure, a
// refusal after the reservation, a cancelled task) is taken apart by one cleanup worker per
// link runtime: a published link is withdrawn, an unpublished one's reservation and session are
// dropped. Each attempt holds a ticket from its reservation on; dropping the ticket, however the
// attempt ends, hands the request to the worker.

#include <memory>
#include <string>
#include <string_view>

#include "links/runtime/link_runtime.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/io_context_ref.hpp"

namespace korvane::server_link {

inline constexpr std::string_view kLinkCleanupClosedLine =
    "KORVANE_SERVER_LINK_CLEANUP_DEGRADED error_id=cleanup-coordinator-closed\n";

class LinkCleanupTicket {
 public:
  LinkCleanupTicket(const LinkRuntime& runtime, std::string link_name, LinkGeneration generation);
  LinkCleanupTicket(LinkCleanupTicket&& other) noexcept;
  LinkCleanupTicket& operator=(LinkCleanupTicket&&) = delete;
  LinkCleanupTicket(const LinkCleanupTicket&) = delete;
  ~LinkCleanupTicket();

  void mark_published() { published_ = true; }
  void mark_withdrawn() { withdrawn_ = true; }

 private:
  LinkCleanupSender sender_;
  std::string link_name_;
  LinkGeneration generation_ = 0;
  bool published_ = false;
  bool withdrawn_ = false;
  bool moved_ = false;
};

// Starts the runtime's cleanup worker on the first call; later calls find it started.
void ensure_link_cleanup_worker(const std::shared_ptr<LinkRuntime>& runtime, rt::IoContextRef where);

// One request, as the worker runs it.
rt::Awaitable<void> clean_up_link_attempt(LinkRuntime& runtime, LinkCleanupRequest request);

}  // namespace korvane::server_link
