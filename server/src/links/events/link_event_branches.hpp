#pragma once
// The branches the event dispatch runs, one per family of link messages. The command layer
// implements them (links sit above commands, so this layer only declares them). A family left
// as it is here answers as a server that does not apply it yet: nothing is done and a broadcast
// goes on to the other links.
//
// Each branch is awaited by the dispatch before the next event of its link is read, and ends
// with the disposition the link session acts on. A branch never throws and never stops the
// handler; only CloseLink ends a link.

#include <cstdint>
#include <string>

#include "links/events/link_event.hpp"
#include "rt/awaitable.hpp"

namespace korvane::link_events {

class LinkEventBranches {
 public:
  virtual ~LinkEventBranches() = default;

  // --- Routed events (direct or relayed to this server) ---
  // 205: a private message to a user here.
  virtual rt::Awaitable<LinkEventDisposition> private_message(const LinkEvent& event);
  // 211: a browse of a user here.
  virtual rt::Awaitable<LinkEventDisposition> browse_request(const LinkEvent& event);
  // 8018, 8019: results and the end of a search a user here started.
  virtual rt::Awaitable<LinkEventDisposition> search_results(const LinkEvent& event);

  // --- Any route ---
  // 203, 500, 608, 609: a download request or accept between users.
  virtual rt::Awaitable<LinkEventDisposition> relayed_peer_request(const LinkEvent& event);
  // 619: an uploader's queue-limit notice for a downloader.
  virtual rt::Awaitable<LinkEventDisposition> queue_limit_relay(const LinkEvent& event);
  // 640, 641: a direct-browse request and its accept.
  virtual rt::Awaitable<LinkEventDisposition> direct_browse_relay(const LinkEvent& event);
  // 750: a linked user pinging this server.
  virtual rt::Awaitable<LinkEventDisposition> server_ping(const LinkEvent& event);
  // 10120: a ping of every linked server, or the echo of this server's own.
  virtual rt::Awaitable<LinkEventDisposition> ping_all_echo(const LinkEvent& event);
  // 8033: a remote operator reading or setting this server's variables.
  virtual rt::Awaitable<LinkEventDisposition> remote_variable_request(const LinkEvent& event);
  // 8034: one reply line of a linked server's variables for an operator here.
  virtual rt::Awaitable<LinkEventDisposition> remote_variable_reply(const LinkEvent& event);
  // 8021, 8022, 8030 with the payload decoded as one text; the dispatch ends with Applied.
  virtual rt::Awaitable<void> linked_ban_record(std::uint16_t type, std::string text);
  // 402, 403, 410, 422-424, 430, 612, 614, 700, 820, 823, 824, 826, 829, 8111, 8112, 8114,
  // 8116-8118, 10204-10212 but 10206: a remote user's command applied here.
  virtual rt::Awaitable<LinkEventDisposition> relayed_user_command(const LinkEvent& event);
  // 8002: a channel invitation for a user here; 8028: a channel flood muzzle.
  virtual rt::Awaitable<LinkEventDisposition> channel_invitation(const LinkEvent& event);
  virtual rt::Awaitable<LinkEventDisposition> channel_flood_muzzle(const LinkEvent& event);
  // 8009, 8010: a member's voice or operator mark in a channel.
  virtual rt::Awaitable<LinkEventDisposition> channel_member_mark(const LinkEvent& event);
  // 8020: a registered account.
  virtual rt::Awaitable<LinkEventDisposition> registered_account(const LinkEvent& event);
  // 8031, 8032: the filename block list.
  virtual rt::Awaitable<LinkEventDisposition> block_list_update(const LinkEvent& event);

  // --- Broadcast events ---
  // 606, 610, 613, 625, 701, 753: a remote operator's level change, kill, port or speed change,
  // or password change.
  virtual rt::Awaitable<LinkEventDisposition> relayed_operator_command(const LinkEvent& event);
  // 622, 623: muzzle and unmuzzle.
  virtual rt::Awaitable<LinkEventDisposition> relayed_muzzle(const LinkEvent& event);
  // 611: nuke.
  virtual rt::Awaitable<LinkEventDisposition> relayed_nuke(const LinkEvent& event);
  // 8124: unregister.
  virtual rt::Awaitable<LinkEventDisposition> relayed_unregister(const LinkEvent& event);
  // 10200: an administrator's registration.
  virtual rt::Awaitable<LinkEventDisposition> relayed_registration(const LinkEvent& event);
  // 10203, 627, 628, 652: user mode, wallop, announcement, cloak.
  virtual rt::Awaitable<LinkEventDisposition> privileged_broadcast(const LinkEvent& event);
  // 10502, 10503, 10504: offline-message events.
  virtual rt::Awaitable<LinkEventDisposition> offline_message_event(const LinkEvent& event);
  // 703: a remote user's data port.
  virtual rt::Awaitable<LinkEventDisposition> data_port_change(const LinkEvent& event);
  // 8017: a linked user's update.
  virtual rt::Awaitable<LinkEventDisposition> linked_user_update(const LinkEvent& event);
  // 200: a search of a remote user.
  virtual rt::Awaitable<LinkEventDisposition> search_request(const LinkEvent& event);
};

}  // namespace korvane::link_events
