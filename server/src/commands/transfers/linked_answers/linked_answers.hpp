#pragma once
// Answers that come back over a server link addressed to a local user's name, and the routes
// that bring them to the session that asked: which of the user's sessions a transfer answer
// goes to, the hand-over of one browse result to the browse waiting for it, and the routes a
// leaving session leaves behind.

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands/transfers/return_routes.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/sync.hpp"
#include "wire_message.hpp"

namespace korvane::p2p_transfer {

// The local sessions a transfer answer from a linked server goes to (the link's text flag says
// how its arguments are encoded):
// - 204, 206, 609: the session whose request the answer is for, through the return route
//   (taken out); 642: the same, the route kept;
// - 501 and 607: the session sharing the named file (without a data port for 501, with one for
//   607);
// - any other message, or arguments that are missing or undecodable: every session of the user.
// LockPoisoned (or another registry error) when the registry or the routes cannot be read.
[[nodiscard]] std::expected<std::vector<session_registry::SessionSnapshot>, session_registry::SessionRegistryError>
select_answer_sessions(const user_lookup::LookupContext& context, std::string_view recipient_key, bool link_utf8,
                       const protocol::WireMessage& message);

// The link a browse was sent through: the link value and its number.
struct LinkIdentity {
  std::uint64_t link = 0;
  std::uint32_t number = 0;
  friend auto operator<=>(const LinkIdentity&, const LinkIdentity&) = default;
};

// One browse result as the waiting browse receives it: the message type and its text.
struct LinkedBrowseResult {
  std::uint16_t type = 0;
  std::string text;
};

// The browses of local users waiting for results from a linked server, one per requester key.
class LinkedBrowseWaits {
 public:
  struct Wait {
    LinkIdentity link;
    rt::mpsc::Sender<LinkedBrowseResult> results;
  };
  // The requester's browse now waits for results through that link (a former wait is replaced).
  void begin_wait(std::string requester_key, LinkIdentity link, rt::mpsc::Sender<LinkedBrowseResult> results);
  // The waits through any of the links end (their result queues close).
  void end_waits_of_links(const std::set<LinkIdentity>& links);
  // Poisons the table's lock, as a panic while holding it would.
  void poison_for_test();

 private:
  friend std::uint8_t forward_linked_browse_response(LinkedBrowseWaits& waits, std::string_view requester_key,
                                                     const LinkIdentity& link, bool utf8,
                                                     const protocol::WireMessage& message);
  rt::Mutex<std::map<std::string, Wait, std::less<>>> waits_;
};

// Offers one browse result from a link to the requester's waiting browse, never waiting:
// 0 forwarded; 3 refused (another link, text not valid in the link's encoding, the browse's
// queue full or gone); 255 no such wait (or the table is unusable). The end of the browse (213)
// ends the wait whether or not it was taken.
inline constexpr std::uint8_t kBrowseResultForwarded = 0;
inline constexpr std::uint8_t kBrowseResultRefused = 3;
inline constexpr std::uint8_t kBrowseResultNoWait = 255;
std::uint8_t forward_linked_browse_response(LinkedBrowseWaits& waits, std::string_view requester_key,
                                            const LinkIdentity& link, bool utf8, const protocol::WireMessage& message);

// Drops every return route of the requester that names the session; the registry's session
// clean-up does it for every leaving session (p2p_transfer::route_removal_observer), and the
// link layer's logout handling may call it too.
void forget_session_return_routes(p2p_transfer::ReturnRouteTable& routes, std::string_view requester_name,
                                  const session_registry::SessionHandle& session);

}  // namespace korvane::p2p_transfer
