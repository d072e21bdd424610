#include "settings/control/live_cells.hpp"

#include <utility>

namespace korvane::open_nap_settings {
namespace {

// A poisoned cell is left as it is: its readers already answer Poisoned, which a write here
// must not hide (only a save clears it, through overwrite).
template <class T>
void replace(rt::Mutex<T>& cell, T value) {
  (void)cell.with([&value](T& held) { held = std::move(value); });
}

// For the cells that a save writes even after a failure poisoned them: the new value replaces
// whatever half-written state the failure left.
template <class T>
void overwrite(rt::Mutex<T>& cell, T value) {
  if (cell.with([&value](T& held) { held = std::move(value); })) return;
  cell.clear_poison();
  // Poisoned again only if the assignment itself threw, which leaves nothing better to do.
  (void)cell.with([&value](T& held) { held = std::move(value); });
}

}  // namespace

std::shared_ptr<SharedFlag> new_shared_flag(bool flag) { return std::make_shared<SharedFlag>(flag); }

std::shared_ptr<SharedCount> new_shared_count(bool flag, std::uint64_t count) {
  return std::make_shared<SharedCount>(flag ? count : 0);
}

void replace_shared_text(SharedText& cell, std::string_view text) {
  replace(cell, std::string(text));
}

void set_console_username_cell(ConsoleUsernameCell& cell, std::string_view text) {
  // As for replace: a poisoned name cell keeps its poison for its readers to report.
  (void)cell.name.with([&cell, text](std::string& name) {
    if (name == text) return;
    name = std::string(text);
    cell.changes.fetch_add(1, std::memory_order_acq_rel);
  });
}

void set_console_speed_cell(ConsoleSpeedCell& cell, std::uint8_t speed) {
  if (cell.speed.exchange(speed, std::memory_order_acq_rel) != speed) {
    cell.changes.fetch_add(1, std::memory_order_acq_rel);
  }
}

void set_invite_alias_cell(SharedText& cell, std::string_view alias) {
  overwrite(cell, std::string(alias));
}

void set_transfer_request_limit_cell(rt::Mutex<TransferRequestLimit>& cell,
                                     const TransferRequestLimit& limit) {
  overwrite(cell, limit);
}

void set_share_limits_cell(rt::Mutex<ShareLimits>& cell, const OpenNapSettings& settings) {
  overwrite(cell, ShareLimits{settings.share_per_user_cap, settings.share_server_total_cap,
                              settings.share_search_paused});
}

void set_keyword_autojoin_cell(rt::Mutex<KeywordAutojoin>& cell, bool enabled,
                               std::string_view prefix) {
  replace(cell, KeywordAutojoin{enabled, std::string(prefix)});
}

void set_force_enter_cell(rt::Mutex<ForceEnterSettings>& cell, ForceEnterSettings force_enter) {
  replace(cell, std::move(force_enter));
}

void set_announcement_cell(rt::Mutex<AnnouncementSettings>& cell,
                           AnnouncementSettings announcement) {
  replace(cell, std::move(announcement));
}

void set_level_names_cell(rt::Mutex<RoleDisplayNames>& cell, const RoleDisplayNames& names) {
  replace(cell, names);
}

void set_chat_flood_cell(rt::Mutex<ChatFloodLimits>& cell, const ChatFloodLimits& limits) {
  replace(cell, limits);
}

void set_login_rate_cell(rt::Mutex<LoginRateLimits>& cell, const LoginRateLimits& limits) {
  replace(cell, limits);
}

void set_search_limits_cell(SearchLimitCell& cell, const SearchLimitSettings& limits) {
  replace(cell, limits);
}

TransferRequestLimit transfer_request_limit_of(const OpenNapSettings& s) {
  return TransferRequestLimit{s.transfer_request_limit_enabled, s.transfer_request_window_minutes,
                              s.transfer_request_count,         s.transfer_request_block_duration,
                              s.transfer_request_block_unit,    s.transfer_request_block_method,
                              s.transfer_request_ban_minutes};
}

AnnouncementSettings announcement_of(const OpenNapSettings& s) {
  return AnnouncementSettings{s.announcement_sender,         s.announcement_body,    s.announcement_interval_days,
                              s.announcement_max_deliveries, s.announcement_enabled, s.announcement_revision};
}

ChatFloodLimits chat_flood_of(const OpenNapSettings& s) {
  return ChatFloodLimits{s.chat_flood_enabled, s.chat_flood_window_seconds, s.chat_flood_same_message_count,
                         s.chat_flood_total_message_count, s.chat_flood_mute_minutes};
}

LoginRateLimits login_rate_of(const OpenNapSettings& s) {
  return LoginRateLimits{s.max_connections_per_ip, s.max_new_logins_per_minute, s.reconnect_cooldown_enabled};
}

}  // namespace korvane::open_nap_settings
