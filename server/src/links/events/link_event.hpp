#pragma once
// One event from a linked server as the event handler applies it: how it reached this server,
// the text encoding of its texts, the server it comes from, the link session that delivered it,
// and the message. The disposition is what the link session does once the event is applied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "links/runtime/link_state.hpp"
#include "messages/links/ordered_change.hpp"
#include "wire_message.hpp"

namespace korvane::link_events {

enum class LinkEventRoute : std::uint8_t {
  Direct = 0,     // the adjacent server sent it as itself
  Broadcast = 1,  // unwrapped from a flood envelope: it travels to every server
  Relayed = 2,    // unwrapped from a relay envelope addressed to this server
};

struct LinkEvent {
  LinkEventRoute route = LinkEventRoute::Direct;
  std::uint8_t text_flag = 0;  // 0: the texts are CP932; 1: UTF-8; 2: not known
  // The server the event comes from: the adjacent server for a direct event, the server the
  // envelope names otherwise.
  std::uint32_t link_id = 0;
  server_link::LinkGeneration generation = 0;  // the link session that delivered it
  protocol::WireMessage message;
  // The order of the change when it came as an ordered change (8140); the message is then the
  // change inside it.
  std::optional<protocol::ChangeOrder> order;
  // The console operator of the originating server the change was made for, when it came as a
  // credited change (8141) around the ordered one.
  std::optional<protocol::ChangeCredit> credit;
  // A channel's setting the server of the order held when a link formed (8142 inside 8140): the
  // message is the setting's command, sent by no user.
  bool held_setting = false;
};

// Routed events (direct or relayed) are addressed to this server alone.
inline bool is_routed(const LinkEvent& event) { return event.route != LinkEventRoute::Broadcast; }

// The texts of an event are UTF-8 when its flag is 1, strict CP932 otherwise.
inline bool is_utf8(const LinkEvent& event) { return event.text_flag == 1; }

enum class LinkEventDisposition : std::uint8_t {
  Applied = 0,    // goes on; a broadcast is passed on to the other links
  Consumed = 1,   // goes on; a broadcast stops here
  CloseLink = 2,  // the link session ends
  Rejected = 3,   // goes on; a broadcast stops here
  // Goes on; a broadcast is passed on only to the links of peers of this build, since a peer of
  // another kind closes the link on it.
  AppliedForOwnKind = 4,
};

std::string_view to_string(LinkEventDisposition disposition);

}  // namespace korvane::link_events
