#include "state/channels/traffic/channel_text.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "name_key.hpp"
#include "state/channels/membership/anonymous_aliases.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/channels/store/channel_name.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "state/channels/traffic/shared_text_frames.hpp"
#include "state/channels/traffic/text_case.hpp"
#include "unicode_fold.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

using channel_notifications::NotificationKind;

constexpr std::size_t kMinEmoteBytes = 3;

struct ChannelArgument {
  std::string decoded;
  std::string key;
};

std::optional<ChannelArgument> read_channel_argument(std::string_view raw, bool utf8) {
  auto decoded = protocol::decode_wire_text(raw, utf8);
  if (!decoded || !channel::is_valid_channel_name(*decoded)) return std::nullopt;
  auto key = channel::channel_key(*decoded);
  if (!key) return std::nullopt;
  return ChannelArgument{std::move(*decoded), std::move(*key)};
}

bool blank_or_command(std::string_view text) {
  return encoding::trim_unicode_space(text).empty() || text.front() == '>';
}

bool may_speak_moderated(const ChannelRecord& channel, const ChannelMember& sender) {
  if ((channel.mode & kModeModerated) == 0) return true;
  if (is_channel_operator(channel, sender.nickname, sender.level)) return true;
  return channel::name_list_contains_folded(channel.voices, encoding::lowercase_chars(sender.nickname));
}

// The shouting rule for a Leech or User: an all-capital text is lowered and the payload
// rebuilt as the channel's name, a space and the lowered text.
void apply_shouting_rule(bool prevent, std::uint64_t level, const ChannelRecord& channel, std::string& text,
                         std::string& payload) {
  if (!prevent || level > kUserLevel) return;
  auto lowered = lowered_when_shouted(text);
  if (!lowered) return;
  text = std::move(*lowered);
  payload = channel.name + " " + text;
}

struct DecodedText {
  std::string text;
  std::string payload;
};

std::optional<DecodedText> decode_text_and_payload(const MemberChannelText& request) {
  auto text = protocol::decode_wire_text(request.text, request.utf8);
  if (!text) return std::nullopt;
  auto payload = protocol::decode_wire_text(request.payload, request.utf8);
  if (!payload) return std::nullopt;
  return DecodedText{std::move(*text), std::move(*payload)};
}

// The checks public text makes before the lock: the channel argument, the text and payload
// decoded, neither blank nor a command.
struct PublicText {
  ChannelArgument argument;
  DecodedText decoded;
};
std::expected<PublicText, ChannelTextFailure> read_public_text(const MemberChannelText& request) {
  auto argument = read_channel_argument(request.channel, request.utf8);
  if (!argument) return std::unexpected(ChannelTextError::Invalid);
  auto decoded = decode_text_and_payload(request);
  if (!decoded) return std::unexpected(ChannelTextError::Undecodable);
  if (blank_or_command(decoded->text)) return std::unexpected(ChannelTextError::Invalid);
  return PublicText{std::move(*argument), std::move(*decoded)};
}

const ChannelMember* find_member(const ChannelRecord& channel, const SessionHandle& session) {
  const auto found = std::ranges::find_if(channel.members, [&](const ChannelMember& m) { return m.session == session; });
  return found == channel.members.end() ? nullptr : &*found;
}

// What one delivery under the lock leaves for after it.
struct LockedDelivery {
  channel_notifications::DeliveryCounts counts;
  std::uint64_t skipped = 0;
};

// What one text is, once checked: its frame kind, the sender as shown, the cut text and how the
// channel log records it.
struct TextToDeliver {
  ChannelTextKind kind = ChannelTextKind::PublicMessage;
  std::string shown;
  bool sender_cloaked = false;
  std::string text;
  ChannelLogEventKind log_kind = ChannelLogEventKind::Public;
  std::string log_speaker;
};

// Under the lock: the frames for every member, the log line, the try-sends (their wake-ups left
// in `wakes` for after the lock).
LockedDelivery fan_out_text(const ChannelRegistry& registry, const ChannelRecord& channel, const TextToDeliver& text,
                            rt::mpsc::DeferredWakes& wakes) {
  SharedTextFrames frames(text.kind, channel.name, text.shown, text.sender_cloaked, text.text, registry.payload_limit);
  LockedDelivery result;
  result.counts =
      send_shared_frames(channel, frames, [](const ChannelMember&) { return true; }, result.skipped, wakes);
  log_channel_event_now(registry, channel.name, text.log_speaker, text.log_kind, text.text);
  return result;
}

// After the lock: the failure, or the skip and drop lines of a delivery.
template <class Locked>
std::optional<ChannelTextFailure> finish_member_delivery(const Locked& delivered, const MemberChannelText& request,
                                                         NotificationKind kind) {
  if (!delivered) return ChannelTextFailure(ChannelMembershipError::LockPoisoned);
  if (!*delivered) return delivered->error();
  report_channel_delivery(request.write_line, "KORVANE_CHANNEL_TEXT_ENCODING_SKIPPED", (*delivered)->skipped,
                          (*delivered)->counts, kind);
  return std::nullopt;
}

}  // namespace

void report_channel_delivery(const ChannelTextLineWriter& write_line, std::string_view skipped_code, std::uint64_t skipped,
                           const channel_notifications::DeliveryCounts& counts, NotificationKind kind) {
  if (skipped > 0) write_channel_text_line(write_line, std::string(skipped_code) + " recipients=" + std::to_string(skipped));
  std::ostringstream dropped;
  channel_notifications::report_dropped_notifications(counts, kind, dropped);
  std::string line = dropped.str();
  if (line.empty()) return;
  if (line.back() == '\n') line.pop_back();
  write_channel_text_line(write_line, line);
}

void write_channel_text_line(const ChannelTextLineWriter& write_line, std::string_view line) {
  if (write_line) {
    write_line(line);
  } else {
    std::cerr << line << '\n';
  }
}

std::expected<ChannelTextDelivery, ChannelTextFailure> deliver_member_channel_text(const ChannelRegistry& registry,
                                                                                  const MemberChannelText& request) {
  auto read = read_public_text(request);
  if (!read) return std::unexpected(read.error());
  ChannelArgument& argument = read->argument;
  DecodedText& decoded = read->decoded;
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  rt::mpsc::DeferredWakes wakes;
  auto delivered = registry.state->with([&](ChannelRegistryState& state) -> std::expected<LockedDelivery, ChannelTextFailure> {
    const auto record = state.channels.find(argument.key);
    if (record == state.channels.end()) return std::unexpected(ChannelTextError::Invalid);
    const ChannelRecord& channel = record->second;
    const ChannelMember* sender = find_member(channel, request.sender);
    if (sender == nullptr) return std::unexpected(ChannelTextError::Invalid);
    if (request.refused || !may_speak_moderated(channel, *sender)) return std::unexpected(ChannelTextError::Refused);
    const std::string shown = member_display_nick(channel, *sender, leech_identity);
    apply_shouting_rule(request.prevent_shouting, sender->level, channel, decoded.text, decoded.payload);
    auto cut = fit_text_to_wire_budget(decoded.text, request.utf8, request.byte_limit);
    if (!cut) return std::unexpected(cut.error());
    return fan_out_text(registry, channel,
                        {ChannelTextKind::PublicMessage, shown, sender->cloaked, std::move(*cut),
                         ChannelLogEventKind::Public, shown},
                        wakes);
  });
  rt::mpsc::wake_from_io_job(std::move(wakes));
  if (auto failed = finish_member_delivery(delivered, request, NotificationKind::Public)) return std::unexpected(*failed);
  return ChannelTextDelivery{std::move(argument.decoded), std::move(decoded.payload)};
}

std::expected<ChannelTextDelivery, ChannelTextFailure> deliver_channel_emote(const ChannelRegistry& registry,
                                                                            const MemberChannelText& request) {
  if (request.refused) return std::unexpected(ChannelTextError::Refused);
  auto argument = read_channel_argument(request.channel, request.utf8);
  if (!argument) return std::unexpected(ChannelTextError::Invalid);
  auto decoded = decode_text_and_payload(request);
  if (!decoded) return std::unexpected(ChannelTextError::Undecodable);
  if (decoded->text.size() < kMinEmoteBytes) return std::unexpected(ChannelTextError::Invalid);
  auto cut = fit_text_to_wire_budget(decoded->text, request.utf8, request.byte_limit);
  if (!cut) return std::unexpected(cut.error());
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  rt::mpsc::DeferredWakes wakes;
  auto delivered = registry.state->with([&](ChannelRegistryState& state) -> std::expected<LockedDelivery, ChannelTextFailure> {
    const auto record = state.channels.find(argument->key);
    if (record == state.channels.end()) return std::unexpected(ChannelTextError::Invalid);
    const ChannelRecord& channel = record->second;
    const ChannelMember* sender = find_member(channel, request.sender);
    if (sender == nullptr) return std::unexpected(ChannelTextError::Invalid);
    const std::string shown = member_display_nick(channel, *sender, leech_identity);
    std::string text = std::move(*cut);
    apply_shouting_rule(request.prevent_shouting, sender->level, channel, text, decoded->payload);
    return fan_out_text(registry, channel,
                        {ChannelTextKind::Emote, shown, sender->cloaked, std::move(text), ChannelLogEventKind::Emote, shown},
                        wakes);
  });
  rt::mpsc::wake_from_io_job(std::move(wakes));
  if (auto failed = finish_member_delivery(delivered, request, NotificationKind::Emote)) return std::unexpected(*failed);
  return ChannelTextDelivery{std::move(argument->decoded), std::move(decoded->payload)};
}

std::expected<CheckedChannelText, ChannelTextFailure> check_member_channel_text(const ChannelRegistry& registry,
                                                                               const MemberChannelText& request) {
  auto read = read_public_text(request);
  if (!read) return std::unexpected(read.error());
  ChannelArgument& argument = read->argument;
  DecodedText& decoded = read->decoded;
  auto cut = fit_text_to_wire_budget(decoded.text, request.utf8, request.byte_limit);
  if (!cut) return std::unexpected(cut.error());
  auto checked = registry.state->with([&](ChannelRegistryState& state) -> std::expected<CheckedChannelText, ChannelTextFailure> {
    const auto record = state.channels.find(argument.key);
    if (record == state.channels.end()) return std::unexpected(ChannelTextError::Invalid);
    const ChannelMember* sender = find_member(record->second, request.sender);
    if (sender == nullptr) return std::unexpected(ChannelTextError::Invalid);
    if (request.refused || !may_speak_moderated(record->second, *sender)) {
      return std::unexpected(ChannelTextError::Refused);
    }
    return CheckedChannelText{argument.key, record->second.name, *cut};
  });
  if (!checked) return std::unexpected(ChannelMembershipError::LockPoisoned);
  return std::move(*checked);
}

std::expected<void, ChannelTextFailure> deliver_linked_channel_text(const ChannelRegistry& registry,
                                                                   const RemoteChannelText& request) {
  if (!request.deliver) return std::unexpected(ChannelTextError::Invalid);
  auto argument = read_channel_argument(request.channel, request.utf8);
  if (!argument) return std::unexpected(ChannelTextError::Invalid);
  auto text = protocol::decode_wire_text(request.text, request.utf8);
  if (!text) return std::unexpected(ChannelTextError::Undecodable);
  ChannelTextKind kind = ChannelTextKind::PublicMessage;
  if (request.message_type == 402 || request.message_type == 403) {
    if (encoding::trim_unicode_space(*text).empty()) return std::unexpected(ChannelTextError::Invalid);
  } else if (request.message_type == 824) {
    if (text->size() < kMinEmoteBytes || !passes_rtf_check(request.text, request.utf8, request.rtf_allowed)) {
      return std::unexpected(ChannelTextError::Invalid);
    }
    kind = ChannelTextKind::Emote;
  } else {
    return std::unexpected(ChannelTextError::Invalid);
  }
  auto cut = fit_text_to_wire_budget(*text, request.utf8, request.byte_limit);
  if (!cut) return std::unexpected(cut.error());
  const bool leech_identity = registry.anonymous_leech_identity && registry.anonymous_leech_identity->load();
  rt::mpsc::DeferredWakes wakes;
  auto delivered = registry.state->with([&](ChannelRegistryState& state) -> std::expected<LockedDelivery, ChannelTextFailure> {
    const auto record = state.channels.find(argument->key);
    if (record == state.channels.end()) return std::unexpected(ChannelTextError::Invalid);
    ChannelRecord& channel = record->second;
    const std::string shown = assign_anonymous_number(channel, request.sender, request.sender_level, leech_identity);
    return fan_out_text(registry, channel,
                        {kind, shown, request.sender_cloaked, *cut,
                         kind == ChannelTextKind::Emote ? ChannelLogEventKind::Emote : ChannelLogEventKind::Public,
                         request.sender_cloaked ? std::string("Operator") : shown},
                        wakes);
  });
  rt::mpsc::wake_from_io_job(std::move(wakes));
  if (!delivered) return std::unexpected(ChannelMembershipError::LockPoisoned);
  if (!*delivered) return std::unexpected(delivered->error());
  report_channel_delivery(request.write_line, "KORVANE_LINK_CHANNEL_TEXT_ENCODING_SKIPPED", (*delivered)->skipped,
                        (*delivered)->counts,
                        kind == ChannelTextKind::Emote ? NotificationKind::Emote : NotificationKind::Public);
  return {};
}

}  // namespace korvane::channel_membership
