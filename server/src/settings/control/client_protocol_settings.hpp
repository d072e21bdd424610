#pragma once
// The two live records derived from the settings record that the running service reads instead
// of the record: ClientProtocolSettings (what a client session needs around login, published to
// the OpenNap service with each save) and SearchLimitSettings (the result caps and rate limit of
// searches and browses, a live cell of the settings control). Readers copy them whole.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "settings/record/open_nap_settings.hpp"
#include "rt/sync/sync.hpp"
#include "commands/motd/motd_template.hpp"

namespace korvane::open_nap_settings {

using server_motd::ShareLimitTexts;

struct ClientProtocolSettings {
  std::uint64_t unregistered_level = 0;  // 0 or 1
  std::vector<ClientBlockRule> client_block_rules;
  std::vector<std::uint16_t> blocked_transfer_ports;
  bool block_transfer_port = false;
  std::vector<std::uint16_t> trap_ports;
  bool enable_trap_port = false;
  ConsentSettings consent;
  std::string login_message_sender;
  std::string login_notice_body;
  std::string motd;
  ShareLimitTexts share_limits;
  std::optional<std::string> common_password;  // a password hash
  std::uint64_t revision = 0;
  // How long a ghost probe at login waits for the old session's answer, at most.
  std::uint64_t liveness_probe_reply_timeout_ms = 5000;
  bool allow_unregistered = false;
  ProtocolLocale protocol_locale = ProtocolLocale::ja_jp;
  bool login_notice_enabled = false;
  bool user_id_blacklist_enabled = false;  // logins refused by the user-id blacklist
};

// The given values, empty lists, the default consent settings, the sender "LoginIMBot", empty
// texts and every other flag false; InvalidSettings for an unregistered level above 1.
[[nodiscard]] std::expected<ClientProtocolSettings, OpenNapSettingsError>
new_client_protocol_settings(std::uint64_t revision, bool allow_unregistered,
                             std::optional<std::string> common_password,
                             std::uint64_t unregistered_level, ProtocolLocale protocol_locale);

// The record's values for the revision it is saved under (the record is not changed), its
// share-limit texts from the legacy share variables; InvalidSettings for an unregistered level
// above 1.
[[nodiscard]] std::expected<ClientProtocolSettings, OpenNapSettingsError> build_runtime_settings(
    const OpenNapSettings& settings, std::uint64_t revision);

// Search and browse limits. Plain values: a copy allocates nothing.
struct SearchLimitSettings {
  std::optional<std::uint32_t> owner_result_cap = 1000;
  std::optional<std::uint32_t> remote_browse_max_results;
  std::uint64_t fixed_count = 256;  // read by the search and browse code, always 256
  std::uint64_t search_default_results = 10000;
  std::uint64_t search_default_results_copy = 10000;
  std::uint64_t browse_max_results = 1000;
  std::uint64_t remote_search_max_results = 10000;
  std::uint32_t combined_query_rate_limit = 6;  // 0: none
  bool remote_search_enabled = true;
  bool browse_unlimited = true;
  bool fixed_flag = false;  // read by the search and browse code, always false
  friend bool operator==(const SearchLimitSettings&, const SearchLimitSettings&) = default;
};

// The record's limits: an absent browse maximum is the largest 64-bit value with
// browse_unlimited set, an absent combined rate limit 0.
SearchLimitSettings search_limits_of(const OpenNapSettings& settings);

using SearchLimitCell = rt::Mutex<SearchLimitSettings>;

// A copy of the stored limits; the built-in values (the member initializers above) when the
// cell is poisoned.
SearchLimitSettings snapshot_limit_settings(SearchLimitCell& cell);

}  // namespace korvane::open_nap_settings
