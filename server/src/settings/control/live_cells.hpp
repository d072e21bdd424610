#pragma once
// The live settings cells: the values of the settings record that the running service reads,
// each a lock (rt::Mutex, which a failure inside it poisons) or an atomic of its own, so that
// readers of different settings never wait on each other. Each cell is shared (shared_ptr)
// between the settings control and the service that reads it; a settings save rewrites them
// through the writers below, which leave a poisoned cell as it is unless they say otherwise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/control/client_protocol_settings.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::open_nap_settings {

using SharedFlag = std::atomic<bool>;
using SharedCount = std::atomic<std::uint64_t>;
using SharedText = rt::Mutex<std::string>;

// A new cell holding the flag.
std::shared_ptr<SharedFlag> new_shared_flag(bool flag);
// A new cell holding the count when the flag is set, else 0.
std::shared_ptr<SharedCount> new_shared_count(bool flag, std::uint64_t count);

// The console user's name, with the number of times it changed.
struct ConsoleUsernameCell {
  SharedText name{std::string(kDefaultAdminLabel)};
  std::atomic<std::uint64_t> changes{0};
};

// The console user's link speed, with the number of times it changed.
struct ConsoleSpeedCell {
  std::atomic<std::uint8_t> speed{0};
  std::atomic<std::uint64_t> changes{0};
};

struct TransferRequestLimit {
  bool enabled = false;
  std::uint32_t window_minutes = 3;
  std::uint32_t count = 60;
  std::uint32_t block_duration = 1;
  TransferRequestBlockUnit block_unit = TransferRequestBlockUnit::hours;
  TransferRequestBlockMethod block_method = TransferRequestBlockMethod::block;
  std::uint32_t ban_minutes = 60;
  friend bool operator==(const TransferRequestLimit&, const TransferRequestLimit&) = default;
};

struct ShareLimits {
  std::optional<std::uint64_t> per_user_cap;
  std::optional<std::uint64_t> server_total_cap;
  bool search_paused = false;
  friend bool operator==(const ShareLimits&, const ShareLimits&) = default;
};

struct KeywordAutojoin {
  bool enabled = true;
  std::string prefix;
  friend bool operator==(const KeywordAutojoin&, const KeywordAutojoin&) = default;
};

struct AnnouncementSettings {
  std::string sender = std::string(kDefaultAnnouncementSender);
  std::string body;
  std::uint16_t interval_days = 6;
  std::uint32_t max_deliveries = 1;
  bool enabled = false;
  std::uint64_t revision = 1;
  friend bool operator==(const AnnouncementSettings&, const AnnouncementSettings&) = default;
};

struct ChatFloodLimits {
  bool enabled = true;
  std::uint32_t window_seconds = 60;
  std::uint32_t same_message_count = 10;
  std::uint32_t total_message_count = 60;
  std::uint32_t mute_minutes = 10;
  friend bool operator==(const ChatFloodLimits&, const ChatFloodLimits&) = default;
};

struct LoginRateLimits {
  std::uint16_t max_connections_per_ip = 3;
  std::uint16_t max_new_logins_per_minute = 0;
  bool reconnect_cooldown_enabled = true;
  friend bool operator==(const LoginRateLimits&, const LoginRateLimits&) = default;
};

// The record's values as their cells hold them.
TransferRequestLimit transfer_request_limit_of(const OpenNapSettings& settings);
AnnouncementSettings announcement_of(const OpenNapSettings& settings);
ChatFloodLimits chat_flood_of(const OpenNapSettings& settings);
LoginRateLimits login_rate_of(const OpenNapSettings& settings);

// Every live cell, each made fresh with the record's defaults; the service wiring replaces a
// pointer with the cell of the service that reads it.
struct LiveSettingsCells {
  std::shared_ptr<SharedFlag> show_operators = new_shared_flag(false);
  std::shared_ptr<ConsoleUsernameCell> console_username = std::make_shared<ConsoleUsernameCell>();
  std::shared_ptr<ConsoleSpeedCell> console_speed = std::make_shared<ConsoleSpeedCell>();
  std::shared_ptr<SharedText> invite_alias = std::make_shared<SharedText>();
  std::shared_ptr<std::atomic<std::uint16_t>> private_message_byte_limit =
      std::make_shared<std::atomic<std::uint16_t>>(8192);
  std::shared_ptr<rt::Mutex<TransferRequestLimit>> transfer_request_limit =
      std::make_shared<rt::Mutex<TransferRequestLimit>>();
  std::shared_ptr<rt::Mutex<ShareLimits>> share_limits = std::make_shared<rt::Mutex<ShareLimits>>();
  std::shared_ptr<SharedFlag> channel_rtf_enabled = new_shared_flag(false);
  std::shared_ptr<SharedFlag> prepend_channel_hash = new_shared_flag(true);
  std::shared_ptr<rt::Mutex<KeywordAutojoin>> keyword_file_autojoin =
      std::make_shared<rt::Mutex<KeywordAutojoin>>();
  std::shared_ptr<rt::Mutex<ForceEnterSettings>> force_enter =
      std::make_shared<rt::Mutex<ForceEnterSettings>>();
  std::shared_ptr<rt::Mutex<AnnouncementSettings>> announcement =
      std::make_shared<rt::Mutex<AnnouncementSettings>>();
  std::shared_ptr<rt::Mutex<RoleDisplayNames>> level_names =
      std::make_shared<rt::Mutex<RoleDisplayNames>>(kBuiltInLevelNames);
  std::shared_ptr<SharedText> login_message_sender =
      std::make_shared<SharedText>(std::string(kDefaultLoginImSender));
  std::shared_ptr<rt::Mutex<ChatFloodLimits>> chat_flood = std::make_shared<rt::Mutex<ChatFloodLimits>>();
  std::shared_ptr<rt::Mutex<LoginRateLimits>> login_rate = std::make_shared<rt::Mutex<LoginRateLimits>>();
  std::shared_ptr<SearchLimitCell> search_limits = std::make_shared<SearchLimitCell>();
  std::shared_ptr<SharedFlag> msgserv_enabled = new_shared_flag(true);
  std::shared_ptr<SharedCount> password_minimum_length = new_shared_count(true, 5);
};

// The writers a save uses. Each replaces the cell's value whole.

void replace_shared_text(SharedText& cell, std::string_view text);
// Replaces the name and counts a change only when the text differs; a poisoned lock leaves both.
void set_console_username_cell(ConsoleUsernameCell& cell, std::string_view text);
// Counts a change only when the speed differs.
void set_console_speed_cell(ConsoleSpeedCell& cell, std::uint8_t speed);
// These three are written even when their lock is poisoned: the value is whole again
// afterwards, so the poison is cleared.
void set_invite_alias_cell(SharedText& cell, std::string_view alias);
void set_transfer_request_limit_cell(rt::Mutex<TransferRequestLimit>& cell,
                                     const TransferRequestLimit& limit);
void set_share_limits_cell(rt::Mutex<ShareLimits>& cell, const OpenNapSettings& settings);

void set_keyword_autojoin_cell(rt::Mutex<KeywordAutojoin>& cell, bool enabled,
                               std::string_view prefix);
void set_force_enter_cell(rt::Mutex<ForceEnterSettings>& cell, ForceEnterSettings force_enter);
void set_announcement_cell(rt::Mutex<AnnouncementSettings>& cell, AnnouncementSettings announcement);
void set_level_names_cell(rt::Mutex<RoleDisplayNames>& cell, const RoleDisplayNames& names);
void set_chat_flood_cell(rt::Mutex<ChatFloodLimits>& cell, const ChatFloodLimits& limits);
void set_login_rate_cell(rt::Mutex<LoginRateLimits>& cell, const LoginRateLimits& limits);
void set_search_limits_cell(SearchLimitCell& cell, const SearchLimitSettings& limits);

}  // namespace korvane::open_nap_settings
