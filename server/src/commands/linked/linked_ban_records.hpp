#pragma once
// Ban records and ban hits a linked server sends (8021, 8022, 8030), given as the decoded text
// of the whole payload. A new ban goes into the ban store, which marks the ban index stale, so
// that the next login here is refused at once; a ban hit counts one more try of the stored ban
// it matches; a ban a server set for a duration (8022) is told to the operators watching server
// bans. A record that is malformed, expired or already stored changes nothing, and nothing is
// reported either way: the links keep their bans in step, they do not answer for them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/linked/linked_command_context.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "rt/awaitable.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::linked_commands {

inline constexpr std::uint16_t kLinkedBanRowType = 8021;
inline constexpr std::uint16_t kLinkedServerBanType = 8022;
inline constexpr std::uint16_t kLinkedBanHitType = 8030;

struct LinkedBanRecordContext {
  std::optional<db::MainDatabase> database;         // none: nothing is stored
  operator_notices::NoticeDeliveryContext notices;  // where the notice of a server's ban goes
  std::function<bool()> ban_notices_enabled;        // whether server bans are announced; empty: they are
  std::function<std::int64_t()> now;                // Unix seconds; empty: the system clock
};

// A ban a record asks this server to keep (8021 or 8022).
struct LinkedBan {
  std::string target;  // "user!address", a user or an address, as sent
  std::string actor;
  std::uint64_t banned_at = 0;
  std::uint64_t expires_at = 0;          // 0: never
  std::string reason;
  std::optional<std::uint64_t> duration;  // an 8022's duration in seconds
};

// The ban an 8021 or 8022 asks to store at `now`; none when it stores nothing (another type,
// too few arguments, a time that is not a number, a duration below 1 second, a creation time 0,
// or an expiry already past).
std::optional<LinkedBan> read_linked_ban(std::uint16_t type, std::string_view text, std::uint64_t now);

// A ban hit (8030): the user name and the address that were refused; none when it has fewer
// than two arguments.
struct LinkedBanHit {
  std::string user;
  std::string address;
};
std::optional<LinkedBanHit> read_linked_ban_hit(std::string_view text);

// Applies one record; the store work runs on the blocking pool.
rt::Awaitable<void> apply_linked_ban_record(LinkedBanRecordContext context, std::uint16_t type, std::string text);

// The same with what the linked command family holds of the server.
rt::Awaitable<void> apply_linked_ban_record(const LinkedCommandContext& context, std::uint16_t type, std::string text);

}  // namespace korvane::linked_commands
