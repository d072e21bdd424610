#pragma once
// The two steps of the network-wide user listing (831) that look at one user at a time: whether
// a user passes the query's filter, and the user's 832 line (or notice). Pure.

#include <cstdint>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "messages/notice.hpp"

namespace korvane::command_replies {

// One user as the listing sees it. The texts are in the requester's wire encoding, as the
// query's patterns are.
struct UserListingEntry {
  std::uint8_t level = 1;  // 0 Leech .. 5 Console
  bool cloaked = false;
  std::uint64_t shared_files = 0;
  std::string_view name;
  std::string_view address;  // dotted IPv4, "0.0.0.0" without one
  std::optional<std::string_view> client;
  std::string_view server;
};

// The level stage: a cloaked user passes only when the query asks for cloaked users; any other
// user when the query's flag for its level is set, or no level flag is set. Then a query for
// users who share nothing refuses a user with shared files, and the patterns (case-insensitive,
// '*' any run, '?' one character; exactly "*" matches anything) must match the address, the name
// of the user's server and, when the query names a client (an empty one names none), the client
// of a user that has one. The user's own name is matched by none of them.
bool matches_user_filter(const protocol::GlobalUserListQuery& query, const UserListingEntry& entry);

// The user's line (name, address, then the shared-file count, client and server when the query
// shows them) as a notice along the route, or as message 832; none when the frame cannot be built.
std::optional<protocol::Bytes> build_user_listing_line(const protocol::GlobalUserListQuery& query,
                                                       const UserListingEntry& entry,
                                                       const std::optional<protocol::NoticeTarget>& route,
                                                       const protocol::NoticeRecipient& recipient);

}  // namespace korvane::command_replies
