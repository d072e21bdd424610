#pragma once
// The browse of a guild peer's user by a local user: the peer's entries reach the requester as
// 212 frames ("<browsed nick> "<file name>" <the entry's other fields>"), at most the entry
// limit of them, and exactly one 213 "<browsed nick> <address>" closes the browse: at the
// peer's end of browse, when the peer's answers stop (0), or at the deadline, when the request
// is withdrawn (0). The address is shown only to a requester who may see addresses. The
// browse's entry in the context's guild browse table decides who sends the 213: whoever takes
// it out.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "links/queries/guild_query_relays.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/time.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::link_queries {

struct GuildBrowseTask {
  std::string browsed_nick;  // as the requester typed it
  GuildPendingRequest request;
  rt::Clock::time_point deadline;
  rt::mpsc::Receiver<GuildShareAnswer> answers;
  session_registry::DeliveryTarget requester;
  std::weak_ptr<GuildQueryPeers> guild;
  std::uint32_t entry_limit = UINT32_MAX;
  bool raw_utf8 = false;
  bool show_addresses = false;
};

rt::Awaitable<void> run_guild_browse(std::shared_ptr<LinkedShareQueryContext> context, GuildBrowseTask task);

// A local user's browse of a guild peer's user: none when no guild runs or the name is no guild
// user's (the command then runs here). The request to the user's home peer refused: a stream
// holding only "<nick> 0" (213); sent: an empty stream, the entries and the one 213 reaching the
// user through run_guild_browse.
rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_guild_browse(std::shared_ptr<LinkedShareQueryContext> context,
                                                                          shares::RemoteQueryStart start);

// A linked server's requester browsing a guild peer's user: the request goes to the user's home
// peer from here, and the entries and the one 213 reach the requester through its link, in
// CP932. A request the peer does not take ends at once with "<nick> 0".
struct LinkGuildBrowse {
  std::string requester_name;
  session_registry::DeliveryTarget requester;  // reached through its link
  std::string browsed_nick;  // as the requester named the user
  std::string home_peer;
  std::string peer_nick;  // the user's nick at its home peer; empty: the browsed nick
  std::shared_ptr<GuildQueryPeers> guild;
  std::uint32_t entry_limit = UINT32_MAX;
  bool show_addresses = false;
  std::chrono::steady_clock::duration response_time = kRemoteResponseTimeout;
};
rt::Awaitable<void> run_link_browse_of_guild_user(std::shared_ptr<LinkedShareQueryContext> context,
                                                  LinkGuildBrowse browse);

// A guild peer's browse of a user here: the local browse's 212 frames become browse entries on
// the entry queue (waiting for room); once the local browse ends the end value goes into the
// end cell. When the guild runtime stops reading the entries, the relay ends and the end cell
// is dropped unfilled.
struct GuildBrowseEnd {
  std::string nick;
  std::uint32_t address = 0;
};
rt::Awaitable<void> run_local_browse_for_guild(rt::mpsc::Receiver<protocol::Bytes> local,
                                               rt::mpsc::Sender<GuildShareAnswer> entries,
                                               rt::oneshot::Sender<GuildBrowseEnd> end, GuildBrowseEnd prepared);

}  // namespace korvane::link_queries
