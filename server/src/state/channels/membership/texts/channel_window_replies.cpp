#include "state/channels/membership/texts/channel_window_replies.hpp"

#include <algorithm>
#include <array>

#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/store/channel_diagnostics.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/membership/member_levels.hpp"
#include "wire_text.hpp"

namespace korvane::channel_membership {
namespace {

constexpr std::uint16_t kChannelLevelMessage = 823;
constexpr std::array<std::string_view, 6> kLevelNames{"Leech", "User", "Moderator", "Admin", "Elite", "Console"};

std::optional<protocol::Bytes> server_line(std::string_view channel, std::string_view line, bool utf8,
                                           std::size_t payload_limit) {
  auto frame = build_channel_text_frame(ChannelTextKind::PublicMessage, channel, kServerSender, line, utf8, payload_limit);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

}  // namespace

std::optional<protocol::Bytes> channel_server_line_frame(std::string_view channel, std::string_view line, bool utf8,
                                                         std::size_t payload_limit) {
  auto frame = server_line(channel, line, utf8, payload_limit);
  if (!frame) channel::write_channel_diagnostic("KORVANE_CHANNEL_TEXT_DEGRADED error_id=line-encoding");
  return frame;
}

std::vector<protocol::Bytes> channel_server_line_frames(std::string_view channel,
                                                        std::span<const std::string> lines, bool utf8,
                                                        std::size_t payload_limit) {
  std::vector<protocol::Bytes> frames;
  for (const auto& line : lines) {
    if (auto frame = channel_server_line_frame(channel, line, utf8, payload_limit)) frames.push_back(std::move(*frame));
  }
  return frames;
}

std::vector<protocol::Bytes> ping_sent_channel_frames(protocol_text::ProtocolLocale locale, std::string_view channel,
                                                      std::span<const std::string> server_names, bool utf8,
                                                      std::size_t payload_limit) {
  std::vector<protocol::Bytes> frames;
  for (const auto& name : server_names) {
    const std::string text =
        protocol_text::render_protocol_text(protocol_text::Key::SERVER_PING_SENT, locale, {{"name", name}});
    if (auto frame = server_line(channel, text, utf8, payload_limit)) frames.push_back(std::move(*frame));
  }
  return frames;
}

std::vector<protocol::Bytes> notice_frames_for_lines(std::span<const std::string> lines,
                                                     const protocol::NoticeRecipient& recipient,
                                                     const std::optional<protocol::NoticeTarget>& target) {
  std::vector<protocol::Bytes> frames;
  for (const auto& line : lines) {
    const auto encoded = protocol::encode_client_text_owned(line, recipient.utf8);
    if (!encoded) continue;
    if (auto frame = protocol::build_notice_message(recipient, false, target, *encoded)) {
      frames.push_back(std::move(*frame));
    }
  }
  return frames;
}

std::expected<ChannelSettingAnswer, ChannelMembershipError> answer_channel_setting_query(
    const ChannelRegistry& registry, protocol_text::ProtocolLocale locale, std::uint16_t type,
    std::string_view rest, std::string_view channel, bool utf8, std::size_t payload_limit) {
  if (rest.find_first_not_of(' ') != std::string_view::npos) return ChannelSettingAnswer{NotAQuery{}};
  auto settings = snapshot_channel_settings(registry, channel);
  if (!settings) return std::unexpected(settings.error());
  std::vector<protocol::Bytes> frames;
  if (!*settings) return ChannelSettingAnswer{std::move(frames)};
  const auto& snapshot = **settings;
  std::string text;
  if (type == kChannelLevelMessage) {
    const std::string_view level = snapshot.min_level < kLevelNames.size() ? kLevelNames[snapshot.min_level] : "";
    text = protocol_text::render_protocol_text(protocol_text::Key::CHANNEL_LEVEL_CURRENT, locale, {{"level", level}});
  } else {
    const std::string limit = std::to_string(snapshot.member_limit);
    text = protocol_text::render_protocol_text(protocol_text::Key::CHANNEL_LIMIT_CURRENT, locale, {{"limit", limit}});
  }
  if (auto frame = server_line(snapshot.name, text, utf8, payload_limit)) frames.push_back(std::move(*frame));
  return ChannelSettingAnswer{std::move(frames)};
}

namespace {

// The folded user is among the voices of a moderated channel.
bool voiced_in_moderated_channel(const ChannelRegistry& registry, std::string_view user, std::string_view channel) {
  const auto policy = snapshot_channel_speak_policy(registry, user, kUserLevel, channel);
  if (!policy || !*policy || !(*policy)->moderated) return false;
  return std::ranges::any_of((*policy)->voices, [&](const std::string& voice) { return names_equal_folded(voice, user); });
}

}  // namespace

SpeakRights channel_speak_rights(const ChannelRegistry& registry, std::string_view user, std::uint64_t level,
                                 std::string_view channel) {
  SpeakRights rights;
  if (level != kUserLevel) return rights;
  const auto status = query_channel_member_status(registry, user, kUserLevel, channel);
  if (status && *status) rights.member_operator = (*status)->is_member && (*status)->is_operator;
  rights.voiced = voiced_in_moderated_channel(registry, user, channel);
  return rights;
}

ChannelSpeakStatus channel_speak_status(const ChannelRegistry& registry, std::string_view channel,
                                        std::string_view user) {
  ChannelSpeakStatus status;
  // Asked as a User, so that the operator flag is the list's and not a level's.
  const auto member = query_channel_member_status(registry, user, kUserLevel, channel);
  status.is_operator = member && *member && (*member)->is_operator;
  status.voiced = voiced_in_moderated_channel(registry, user, channel);
  return status;
}

}  // namespace korvane::channel_membership
