#pragma once
// The browses that local users started against users of linked servers, each guarded by a
// response plan until it ends: the entries (212) of the plan's link reach the requester in
// arrival order without ever waiting for queue space, and exactly one end (213) follows them,
// whichever way the browse ends: the link's own end, a time-out, the requester's cleanup or the
// loss of the link. A newer browse of the same requester replaces the plan and its token; a
// claim of the old plan then finds nothing and sends nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "commands/transfers/linked_answers/linked_answers.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_message.hpp"

namespace korvane::linked_user_relay {

// One browse of a local session against a user of a linked server.
struct ResponsePlan {
  session_registry::SessionSnapshot requester;
  session_registry::SessionHandle handle;
  std::uint64_t token = 0;
  p2p_transfer::LinkIdentity responder;  // the only link whose answers are taken
  protocol::WireMessage end_message;     // sent when the browse ends without the link's own end
  bool finishing = false;                // the end is claimed: later entries are dropped
};

// At most one plan per requester name key.
struct ResponsePlans {
  rt::Mutex<std::map<std::string, ResponsePlan, std::less<>>> plans;
  std::atomic<std::uint64_t> last_token{0};  // each plan takes the next one
};

struct ResponsePlanContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<ResponsePlans> plans;
  std::size_t max_payload = 0;
  std::function<void(std::string_view)> write_line;  // standard error when empty
};

// The requester's browse now waits for the responder's answers; a plan the requester had is
// replaced.
void register_response_plan(ResponsePlans& plans, std::string requester_key, ResponsePlan plan);

// A claimed end, ready to send.
struct PreparedResponseEnd {
  session_registry::SessionSnapshot requester;
  std::string requester_key;
  session_registry::SessionHandle handle;
  protocol::Bytes frame;  // the end, encoded
  std::uint64_t token = 0;
  std::optional<std::string> error_id;  // logged once the plan is finished
};

// Claims the end of the plan when it still has the handle and the token and is not finishing;
// `end` replaces the plan's own end message. An end that cannot be encoded abandons the plan.
std::optional<PreparedResponseEnd> prepare_response_end(const ResponsePlanContext& context, std::string_view requester,
                                                        const session_registry::SessionHandle& handle,
                                                        std::uint64_t token,
                                                        std::optional<protocol::WireMessage> end,
                                                        std::optional<std::string> error_id);

// Waits for one slot of the requester's queue, removes the claimed plan and sends the end
// through the slot while the requester's session still exists; nothing when the plan was
// replaced meanwhile.
rt::Awaitable<void> send_response_end(ResponsePlanContext context, PreparedResponseEnd prepared);

// prepare_response_end, then send_response_end of what was claimed.
rt::Awaitable<void> finish_response_plan(ResponsePlanContext context, std::string requester,
                                         session_registry::SessionHandle handle, std::uint64_t token,
                                         std::optional<protocol::WireMessage> end, std::optional<std::string> error_id);

// One browse answer (212 or 213) from the link for the requester key: Delivered when the
// requester got it (or will, for an end), else Undeliverable (EncodingFailed for an entry that
// does not fit a frame). An answer for a requester without a plan, or from another link, is
// logged and dropped.
rt::Awaitable<session_registry::DeliveryOutcome> take_browse_answer(ResponsePlanContext context,
                                                                    std::string requester_key,
                                                                    p2p_transfer::LinkIdentity source,
                                                                    protocol::WireMessage message);

// The requester's session ended: the browse it still waited for (a plan with that handle whose
// end nobody has claimed) is dropped with the line
// "KORVANE_LINK_BROWSE_DEGRADED error_id=response-requester-cleanup"; its late answers then
// find no plan, and the name's next browse is not refused for it. True when one was dropped.
bool drop_response_plan_of_ended_session(const ResponsePlanContext& context, std::string_view requester,
                                         const session_registry::SessionHandle& handle);

// The browses answered through the closed links end: the console's routes of those links
// close, and every plan of them sends its own end, logged as response-link-disconnected.
rt::Awaitable<void> finish_browses_of_closed_links(ResponsePlanContext context,
                                                   std::shared_ptr<p2p_transfer::LinkedBrowseWaits> console_routes,
                                                   std::set<p2p_transfer::LinkIdentity> closed);

}  // namespace korvane::linked_user_relay
