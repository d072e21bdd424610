#include "commands/linked/linked_ban_records.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "commands/operator_notices/notice_operation_log.hpp"
#include "links/transport/link_field_readers.hpp"
#include "commands/operator_notices/operator_notice.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/text_helpers.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/db/random_uuid.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::linked_commands {
namespace {

// The arguments of the text as split_arguments cuts them.
std::vector<std::string_view> arguments_of(std::string_view text) {
  std::vector<std::string_view> arguments;
  for (const auto& span : protocol::split_arguments(text)) arguments.push_back(text.substr(span.start, span.size()));
  return arguments;
}

// Unsigned decimal with one optional leading "+".
std::optional<std::uint64_t> parse_time(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::int64_t system_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

// The ban as the store takes it; none when a time has no stored form.
std::optional<bans::NewBan> new_ban(const LinkedBan& ban) {
  const auto banned_at = static_cast<std::int64_t>(std::min<std::uint64_t>(ban.banned_at, db::kLatestUtcSeconds));
  auto id = db::random_uuid_v4();
  auto banned_text = db::format_utc_seconds(banned_at);
  if (!id || !banned_text || ban.banned_at > static_cast<std::uint64_t>(db::kLatestUtcSeconds)) return std::nullopt;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> expires_text;
  if (ban.expires_at != 0) {
    // A far expiry (a duration near the 64-bit limit) is held at the latest time the store writes.
    expires_at = static_cast<std::int64_t>(std::min<std::uint64_t>(ban.expires_at, db::kLatestUtcSeconds));
    auto formatted = db::format_utc_seconds(*expires_at);
    if (!formatted) return std::nullopt;
    expires_text = std::move(*formatted);
  }
  const bans::BanTargetPair pair = bans::parse_ban_target(ban.target);
  return bans::NewBan{.id = *id,
                      .username = pair.username,
                      .ip_address = pair.ip_address,
                      .admin = ban.actor,
                      .reason = ban.reason,
                      .banned_at_utc = std::move(*banned_text),
                      .expires_at_utc = std::move(expires_text),
                      .banned_at = banned_at,
                      .expires_at = expires_at};
}

// BAN_ADDED_WALLOP to the operators who do not hide server-ban notices.
void announce_server_ban(const LinkedBanRecordContext& context, const LinkedBan& ban, std::string_view server) {
  const auto& notices = context.notices;
  const std::string text = protocol_text::render_protocol_text(
      protocol_text::Key::BAN_ADDED_WALLOP, notices.locale,
      {{"server", std::string(server)},
       {"target", ban.target},
       {"duration", protocol_text::format_duration_text(notices.locale, ban.duration.value_or(0))},
       {"reason", ban.reason}});
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::banAdd,
                                          .actor_is_user = false,
                                          .actor = std::string(server),
                                          .target = ban.target,
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, ban.reason);
  (void)operator_notices::send_privileged_mutation_notice(notices, operator_notices::notice_category::kSban, text,
                                                          std::move(notice));
}

}  // namespace

std::optional<LinkedBan> read_linked_ban(std::uint16_t type, std::string_view text, std::uint64_t now) {
  const auto arguments = arguments_of(text);
  if (arguments.size() < 4) return std::nullopt;
  LinkedBan ban;
  ban.target = std::string(arguments[0]);
  if (type == kLinkedBanRowType) {
    const auto banned_at = parse_time(arguments[2]);
    const auto expires_at = parse_time(arguments[3]);
    if (!banned_at || !expires_at) return std::nullopt;
    ban.actor = std::string(arguments[1]);
    ban.banned_at = *banned_at;
    ban.expires_at = *expires_at;
    if (const auto rest = protocol::find_argument_span(text, 4)) ban.reason = std::string(text.substr(rest->start, rest->size()));
  } else if (type == kLinkedServerBanType) {
    const auto duration = server_link_transport::parse_signed_decimal(arguments[2]);
    if (!duration || *duration < 1) return std::nullopt;
    ban.actor = "server: " + std::string(arguments[1]);
    ban.banned_at = now;
    ban.expires_at = saturating_add(now, static_cast<std::uint64_t>(*duration));
    ban.reason = std::string(arguments[3]);
    ban.duration = static_cast<std::uint64_t>(*duration);
  } else {
    return std::nullopt;
  }
  if (ban.banned_at == 0 || (ban.expires_at != 0 && ban.expires_at < now)) return std::nullopt;
  return ban;
}

std::optional<LinkedBanHit> read_linked_ban_hit(std::string_view text) {
  const auto arguments = arguments_of(text);
  if (arguments.size() < 2) return std::nullopt;
  return LinkedBanHit{std::string(arguments[0]), std::string(arguments[1])};
}

rt::Awaitable<void> apply_linked_ban_record(LinkedBanRecordContext context, std::uint16_t type, std::string text) {
  if (!context.database) co_return;
  const std::int64_t now = context.now ? std::max<std::int64_t>(context.now(), 0) : system_now();
  if (type == kLinkedBanHitType) {
    auto hit = read_linked_ban_hit(text);
    if (!hit) co_return;
    auto count = [database = *context.database, hit = std::move(*hit), now] {
      auto found = bans::find_matching_active_ban(database, hit.user, hit.address, now);
      if (!found || !*found) return;
      (void)bans::record_ban_sync_attempt(database, (*found)->id, hit.user, hit.address, now);
    };
    auto counting = rt::run_blocking(std::move(count));
    co_await std::move(counting);
    co_return;
  }
  auto ban = read_linked_ban(type, text, static_cast<std::uint64_t>(now));
  if (!ban) co_return;
  // Whether server bans are announced is read as the ban arrives: a switch turned on while the
  // store runs tells nobody of a ban that came while it was off.
  const bool announce = type == kLinkedServerBanType && (!context.ban_notices_enabled || context.ban_notices_enabled());
  auto row = new_ban(*ban);
  if (!row) co_return;
  // The store marks the ban index stale and it is read again at once, so that the next login
  // here is answered from memory with this ban in it.
  auto store = [database = *context.database, row = std::move(*row)] {
    const bool stored = bans::insert_ban(database, row).has_value();
    if (stored) (void)bans::refresh_ban_index(database);
    return stored;
  };
  auto storing = rt::run_blocking(std::move(store));
  const bool stored = co_await std::move(storing);
  if (!stored || !announce) co_return;
  const auto arguments = arguments_of(text);
  announce_server_ban(context, *ban, arguments[1]);
}

rt::Awaitable<void> apply_linked_ban_record(const LinkedCommandContext& context, std::uint16_t type,
                                            std::string text) {
  const auto& server = context.server;
  LinkedBanRecordContext records;
  records.database = server.database;
  const operation_log::OperationLog log = server.operation_store ? server.operation_store->log() : nullptr;
  records.notices.operation_log = operator_notices::notice_operation_log(log);
  records.notices.registry = server.session_registry;
  records.notices.console_nick = server.cells.console_username;
  records.notices.server_name = runtime_bootstrap::saved_server_name(server);
  records.notices.max_payload = static_cast<std::size_t>(server.frame_limit);
  records.notices.locale = server.protocol_locale;
  records.ban_notices_enabled = context.server_ban_notices;
  co_await apply_linked_ban_record(std::move(records), type, std::move(text));
}

}  // namespace korvane::linked_commands
