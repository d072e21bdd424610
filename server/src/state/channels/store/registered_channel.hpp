#pragma once
// Registered channels as the store hands them out and takes them in: the record, the list with
// its store revision and the stored ban lists; the constructors that check a record's name,
// limit and (for outside input) text; the setters of the operator and voice lists; the default
// texts of a newly registered channel; the clean-up of channel names from an administrator's
// form or an import; and the folded membership test of name lists. Pure.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/accounts/user_name_rules.hpp"
#include "state/channels/store/channel_store_error.hpp"
#include "protocol/text/key.hpp"

namespace korvane::channel {

struct RegisteredChannel {
  std::string name;  // 1 to 32 bytes without NUL, CR or LF, in its registered spelling
  std::string topic;
  std::uint8_t min_level = 1;  // 0 to 5
  std::uint16_t member_limit = 100;  // 2 to 65535
  bool is_private = false;
  bool is_moderated = false;
  bool is_topic_changeable = false;
  bool is_anonymous = false;
  std::vector<std::string> operators;  // unique under the name fold
  std::vector<std::string> voices;     // the same
  std::string motd;
  std::string anonymous_label;
  friend bool operator==(const RegisteredChannel&, const RegisteredChannel&) = default;
};

// The registered-channel list: the revision of registered_channel_state read in the same
// transaction as the rows, and the channels in sort_order.
struct RegisteredChannelList {
  std::uint64_t revision = 1;
  std::vector<RegisteredChannel> channels;
  friend bool operator==(const RegisteredChannelList&, const RegisteredChannelList&) = default;
};

// Channel key -> the ban texts of that channel in sort_order.
using StoredChannelBans = std::map<std::string, std::vector<std::string>, std::less<>>;

// The smallest member limit a registered channel holds; there is no "no limit" (the largest is
// 65535).
inline constexpr std::uint16_t kMinRegisteredMemberLimit = 2;

// A record of a valid name, with a member limit of at least kMinRegisteredMemberLimit; the topic
// is changeable exactly when it is not empty.
[[nodiscard]] std::expected<RegisteredChannel, ChannelStoreError> new_registered_channel(
    std::string_view name, std::string_view topic, bool is_private, std::uint8_t min_level,
    std::uint16_t member_limit);

// The record of a channel registered without settings of its own: the default topic of the
// language, level 1, limit 100, not private, topic not changeable.
[[nodiscard]] std::expected<RegisteredChannel, ChannelStoreError> default_registered_channel(
    std::string_view name, protocol_text::ProtocolLocale locale);

// An empty topic becomes the default topic, an empty motd the default message of the day.
RegisteredChannel fill_registered_channel_defaults(RegisteredChannel record,
                                                   protocol_text::ProtocolLocale locale);

// The default message of the day of a channel: the seven CHANNEL_MOTD texts, joined by LF.
std::string render_default_channel_motd(protocol_text::ProtocolLocale locale,
                                        std::string_view display_name);

// new_registered_channel over a cleaned name; the topic must have a CP932 form.
[[nodiscard]] std::expected<RegisteredChannel, ChannelStoreError> new_clean_registered_channel(
    std::string_view name, std::string_view topic, bool is_private, std::uint8_t min_level,
    std::uint16_t member_limit);

// A channel name from a form or an import, cleaned on its CP932 bytes: outer controls (DEL
// included) and spaces stripped, "#" put in front of a name that begins with neither "#", a
// digit nor a letter, double quotes and inner controls and spaces removed, cut to 32 bytes at a character
// boundary. Refused when it has no CP932 form, ends up empty or too long before the prefix, or
// holds "#" after its first byte.
[[nodiscard]] std::expected<std::string, ChannelStoreError> clean_channel_name(std::string_view name);

// "#" + name when the flag is set and the name does not begin with "#"; else the name.
std::string hash_prefixed_channel_name(std::string_view name, bool prefix);

// The record with its operator (voice) list replaced by the names, in their order and
// spelling; refused when a name fails validate_user_name under the mode or repeats an earlier
// one under the name fold.
[[nodiscard]] std::expected<RegisteredChannel, ChannelStoreError> with_operators(
    RegisteredChannel record, std::vector<std::string> names, accounts::UserNameMode mode);
[[nodiscard]] std::expected<RegisteredChannel, ChannelStoreError> with_voices(
    RegisteredChannel record, std::vector<std::string> names, accounts::UserNameMode mode);
[[nodiscard]] std::expected<RegisteredChannel, ChannelStoreError> with_operators_copy(
    RegisteredChannel record, std::span<const std::string> names, accounts::UserNameMode mode);
[[nodiscard]] std::expected<RegisteredChannel, ChannelStoreError> with_voices_copy(
    RegisteredChannel record, std::span<const std::string> names, accounts::UserNameMode mode);

// Whether a name of the list, folded, equals the already folded key.
bool name_list_contains_folded(std::span<const std::string> names, std::string_view folded);

// A name as the store keeps it in an operator or voice list: non-empty, without NUL, CR or LF.
// Stored lists are read with this rule, not with the user-name rule in force, so that a change
// of that rule neither stops the server nor deletes stored names.
bool is_acceptable_stored_name(std::string_view name);

// The stored operator names to keep, in order: each acceptable one whose fold was not kept
// before. Every other entry is dropped with the line "KORVANE_CHANNEL_OPERATORS_DEGRADED
// channel=<name> reason=invalid-entry".
std::vector<std::string> filter_stored_channel_operators(std::vector<std::string> names,
                                                         std::string_view channel_name);

}  // namespace korvane::channel
