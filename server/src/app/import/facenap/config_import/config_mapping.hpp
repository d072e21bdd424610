#pragma once
// A whole FaceNap configuration document mapped onto this server's settings: every known key
// checked first for the INI read buffer and enclosing quotes, then the key groups read in a
// fixed order from this server's defaults (never from the running server's values), the
// settings record built and the groups folded into it. The first refused value is the answer;
// nothing is partly mapped. Pure but for the machine's host name (read only when neither a
// Dynvale host name nor [Server] ReportHost names the server), the Argon2id hash of an
// entrance password, and the one diagnostic line of an ignored statistics interval.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/import/facenap/file_readers/config_file.hpp"
#include "app/import/facenap/config_keys/block_keys.hpp"
#include "app/import/facenap/config_keys/channel_keys.hpp"
#include "app/import/facenap/config_keys/config_values.hpp"
#include "app/import/facenap/config_keys/redirect_log_keys.hpp"
#include "app/import/facenap/config_keys/share_keys.hpp"
#include "app/import/facenap/config_keys/stats_link_keys.hpp"
#include "secret.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap {

// The keys the mapping knows, in the order they are checked; the first kCountedConfigKeys are
// the ones counted as imported (the last two can only be taken as off).
extern const std::array<IniKeyRef, 156> kKnownConfigKeys;
inline constexpr std::size_t kCountedConfigKeys = 154;

// The default ban timeout an import sets: seven days.
inline constexpr std::uint64_t kImportedBanTimeoutSecs = 604800;

struct FaceNapConfigImport {
  open_nap_settings::OpenNapSettings settings;
  ChannelKeys channels;  // carried for the plan: flood and MaxChannels lines, limits, force-enter
  RatingKeys rating;
  std::vector<std::string> user_id_blacklist_fragments;
  std::vector<std::string> password_deny_list;
  std::vector<std::string> filename_block_pieces;
  std::size_t filename_block_rules = 0;
  std::size_t filename_block_repeats = 0;
  RedirectKeys redirect;
  std::vector<IniKeyRef> deferred_keys;  // always empty: no key's import is put off
  LogKeys log;                           // discarded user-mode tokens and bits, hidden modes
  std::optional<protocol::SecretBytes> cryptid_key;
  LinkSwitches link;  // hub mode, synchronisation, remote users, CryptID login
  std::uint64_t imported_keys = 0;
  std::uint64_t listen_endpoints = 0;
  std::uint64_t dropped_port_words = 0;
  std::size_t client_block_rules = 0;
  bool max_hot_list_unlimited = false;
};

// `current`, when given, supplies the fields no key group touches; `dynvale_host_name`, when
// given, names the server in place of [Server] ReportHost (which is still checked).
[[nodiscard]] ConfigValueResult<FaceNapConfigImport> map_facenap_config(
    const FaceNapConfig& document, const std::optional<open_nap_settings::OpenNapSettings>& current,
    const std::optional<std::string>& dynvale_host_name, std::ostream& diagnostics);

}  // namespace korvane::facenap
