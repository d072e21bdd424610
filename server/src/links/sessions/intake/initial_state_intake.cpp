#include "links/sessions/intake/initial_state_intake.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "arguments.hpp"
#include "ascii_case.hpp"
#include "cp932.hpp"
#include "messages/channels/channel_public.hpp"
#include "messages/channels/channel_voice.hpp"
#include "name_key.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using transport::LinkDialect;

constexpr IntakeStep kForward{LinkFrameOutcome::Forward};
constexpr IntakeStep kConsume{LinkFrameOutcome::Consume};
constexpr IntakeStep kTerminate{LinkFrameOutcome::Terminate};

void log_line(const IntakeSettings& settings, std::string_view line) {
  if (settings.log) settings.log(line);
}

bool full_forms(LinkDialect dialect) { return dialect == LinkDialect::SlavaNap24 || dialect == LinkDialect::Korvane; }

bool before(IntakeStage stage, IntakeStage limit) {
  return static_cast<std::uint8_t>(stage) < static_cast<std::uint8_t>(limit);
}

std::string_view text_of(const protocol::Bytes& bytes) { return {bytes.data(), bytes.size()}; }

IntakeStep take_announcement(InitialStateIntake& intake, const LinkFrame& frame) {
  auto announcement = transport::decode_server_announcement(frame, transport::kLinkTextCp932);
  if (!announcement || announcement->host.empty() || announcement->port == 0) return kTerminate;
  if (intake.stage != IntakeStage::Servers || !intake.known_link_ids.contains(announcement->parent_link_id) ||
      intake.known_link_ids.contains(announcement->link_id)) {
    return kTerminate;
  }
  intake.known_link_ids.insert(announcement->link_id);
  intake.last_announced_server.emplace(announcement->link_id, announcement->server_name);
  intake.announced_servers.push_back(std::move(*announcement));
  return kForward;
}

IntakeStep take_alias(InitialStateIntake& intake, const LinkFrame& frame, const IntakeSettings& settings,
                      const LinkFrameTag& tag) {
  auto alias = transport::decode_server_alias(frame, transport::kLinkTextCp932);
  if (!alias || !tag.broadcast) return kTerminate;
  const std::uint8_t flag = alias->alias_flag ? 1 : 0;
  if (intake.last_announced_server &&
      encoding::equal_ignoring_ascii_case(intake.last_announced_server->second, alias->server_name)) {
    const std::int32_t link_id = intake.last_announced_server->first;
    for (auto& server : intake.announced_servers) {
      if (server.link_id != link_id) continue;
      server.alias = std::move(alias->alias);
      server.alias_flag = flag;
    }
    return kForward;
  }
  if (tag.link_id == settings.peer_link_id &&
      encoding::equal_ignoring_ascii_case(alias->server_name, intake.peer_display_name)) {
    intake.peer_alias.emplace(std::move(alias->alias), flag);
    return kForward;
  }
  return kTerminate;
}

// A ban row must carry times a timestamp can hold: a start at or after the epoch, an expiry of
// 0 (never) or a valid time too, and no negative counts.
bool ban_row_is_valid(const transport::LinkBanRecord& row) {
  constexpr std::int64_t kLatest = 253402300799;  // 9999-12-31 23:59:59 UTC
  const auto valid_time = [](std::int64_t at) { return at >= 0 && at <= kLatest; };
  return valid_time(row.banned_at) && (row.expires_at == 0 || valid_time(row.expires_at)) && row.last_attempt >= 0 &&
         row.tries >= 0;
}

IntakeStep take_ban_list_start(InitialStateIntake& intake) {
  if (intake.stage != IntakeStage::Servers) return kTerminate;
  intake.stage = IntakeStage::Bans;
  intake.ban_rows.emplace();
  return kForward;
}

IntakeStep take_ban_row(InitialStateIntake& intake, const IntakeSettings& settings, const LinkFrame& frame) {
  auto row = full_forms(settings.dialect) ? transport::decode_ban_row_full(frame, transport::kLinkTextCp932)
                                          : transport::decode_ban_row_compact(frame, transport::kLinkTextCp932);
  if (!row) {
    log_line(settings, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8024 action=dropped\n");
    return kConsume;
  }
  if (!ban_row_is_valid(*row)) {
    log_line(settings, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8024 action=invalid-row\n");
    return kConsume;
  }
  if (intake.stage != IntakeStage::Bans) return kTerminate;
  if (intake.ban_rows) {
    const bool known = std::any_of(intake.ban_rows->begin(), intake.ban_rows->end(),
                                   [&](const transport::LinkBanRecord& kept) { return kept.target == row->target; });
    if (!known) intake.ban_rows->push_back(std::move(*row));
  }
  return kForward;
}

IntakeStep take_account_list_start(InitialStateIntake& intake, const IntakeSettings& settings) {
  if (!before(intake.stage, IntakeStage::Accounts)) return kTerminate;
  intake.stage = IntakeStage::Accounts;
  if (settings.sync_registered) intake.account_rows.emplace();
  return kForward;
}

IntakeStep take_account_row(InitialStateIntake& intake, const IntakeSettings& settings, const LinkFrame& frame) {
  auto row = full_forms(settings.dialect)
                 ? transport::decode_account_row_full(frame, transport::kLinkTextCp932, settings.dialect)
                 : transport::decode_account_row_compact(frame, transport::kLinkTextCp932, settings.dialect);
  if (!row) {
    log_line(settings, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8026 action=dropped\n");
    return kConsume;
  }
  if (intake.stage != IntakeStage::Accounts) return kTerminate;
  if (intake.account_rows) intake.account_rows->push_back(std::move(*row));
  return kForward;
}

IntakeStep take_user_row(InitialStateIntake& intake, const IntakeSettings& settings, const LinkFrame& frame,
                         const LinkFrameTag& tag) {
  auto user = transport::decode_user_record(frame, transport::kLinkTextCp932, settings.dialect);
  if (!user) {
    log_line(settings, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8012 action=dropped\n");
    return kConsume;
  }
  if (user->link_id == settings.own_link_id) {
    log_line(settings, "KORVANE_SERVER_LINK_SYNC_DISCARDED code=8012 action=own-handle\n");
    return kConsume;
  }
  std::string key = encoding::lowercase_chars(user->name);
  if (!before(intake.stage, IntakeStage::Channels) || !intake.known_link_ids.contains(user->link_id) ||
      intake.lowered_user_names.contains(key)) {
    return kTerminate;
  }
  intake.stage = IntakeStage::Users;
  if (user->points) {
    intake.balance_rows.push_back(IntakeBalanceRow{user->level, user->name, user->credential, *user->points});
  }
  intake.lowered_user_names.insert(key);
  intake.user_rows.push_back(std::move(*user));
  if (!tag.broadcast) intake.user_frames.emplace_back(std::move(key), frame);
  return kForward;
}

std::optional<std::string> channel_key(std::string_view name) {
  auto normalized = channel::normalize_channel_name(name);
  if (!normalized) return std::nullopt;
  return std::move(*normalized);
}

}  // namespace

std::optional<IntakeChannelDefinition> parse_channel_definition(const LinkFrame& frame, LinkDialect dialect) {
  auto arguments = transport::split_link_arguments(text_of(frame.payload), transport::kLinkTextCp932);
  if (!arguments || arguments->size() < 6) return std::nullopt;
  if (!channel_key((*arguments)[0])) return std::nullopt;
  const auto& args = *arguments;
  IntakeChannelDefinition definition{.name = args[0], .flag = args[1] == "1", .text = args[2], .frame = frame};
  if (const auto limit = protocol::parse_integer_literal(args[3]); limit && *limit <= 0xFFFF) {
    definition.limit = static_cast<std::uint16_t>(*limit);
  }
  const int level = protocol::parse_level_word(args[4]);
  definition.level = level < 0 ? 1 : level;
  std::uint64_t modes = 0;
  const auto& mode_text = args[5];
  if (std::from_chars(mode_text.data(), mode_text.data() + mode_text.size(), modes).ec == std::errc{}) {
    definition.mode_bits = static_cast<std::uint8_t>(modes & 0x0F);
  }
  if (dialect == LinkDialect::Korvane && args.size() >= 8 && args[6] == transport::kKorvaneExt1Marker &&
      args[7] == "1" && args.size() >= 9) {
    definition.extended_text = args[8];
  }
  return definition;
}

channel_membership::LinkedChannelDefinition linked_channel_definition(const IntakeChannelDefinition& channel) {
  channel_membership::LinkedChannelDefinition definition{
      .min_level = static_cast<std::uint64_t>(std::max(channel.level, 0)),
      .name = channel.name,
      .topic = channel.text,
      .mode = channel.mode_bits,
      .member_limit = channel.limit,
      .apply_settings = channel.flag,
      .keep_ordered = channel.keep_ordered};
  if (channel.extended_text) definition.anonymous_label = std::optional<std::string>(*channel.extended_text);
  return definition;
}

namespace {

IntakeStep take_channel_definition(InitialStateIntake& intake, const IntakeSettings& settings,
                                   const LinkFrame& frame, const LinkFrameTag& tag) {
  auto parsed = parse_channel_definition(frame, settings.dialect);
  if (!parsed) return kConsume;
  auto key = channel_key(parsed->name);
  IntakeChannelDefinition definition = std::move(*parsed);
  intake.stage = IntakeStage::Channels;
  if (intake.channel_definitions.contains(*key)) return kConsume;
  intake.channel_definitions.emplace(*key, std::move(definition));
  intake.channel_members.emplace(*key, std::vector<std::string>{});
  intake.channel_order.push_back(*key);
  if (!tag.broadcast) intake.channel_frames.emplace_back(std::move(*key), frame);
  return kForward;
}

IntakeStep take_channel_member(InitialStateIntake& intake, const LinkFrame& frame) {
  auto arguments = transport::split_link_arguments(text_of(frame.payload), transport::kLinkTextCp932);
  if (!arguments || arguments->size() != 2 || (*arguments)[0].empty() || (*arguments)[1].empty()) {
    return kTerminate;
  }
  auto key = channel_key((*arguments)[1]);
  if (!key || intake.stage != IntakeStage::Channels) return kTerminate;
  auto members = intake.channel_members.find(*key);
  if (members == intake.channel_members.end()) return kTerminate;
  const std::string& member = (*arguments)[0];
  const bool known = std::any_of(members->second.begin(), members->second.end(),
                                 [&](const std::string& kept) { return encoding::same_name_key(kept, member); });
  if (!known) members->second.push_back(member);
  return kForward;
}

bool holds_role(const std::vector<IntakeChannelRole>& records, const std::string& channel, std::string_view member) {
  return std::any_of(records.begin(), records.end(), [&](const IntakeChannelRole& record) {
    return record.channel == channel && encoding::same_name_key(record.member, member);
  });
}

// Operators and voices travel only for a moderated channel, and only for its plain members.
void take_channel_role(InitialStateIntake& intake, const LinkFrame& frame, const LinkFrameTag& tag) {
  const bool operator_record = frame.type == 8010;
  std::string channel_bytes, member_bytes, number;
  bool both_flags = false;
  if (operator_record) {
    auto decoded = protocol::decode_link_channel_member(frame);
    if (!decoded.ok()) return;
    channel_bytes = std::string(text_of(decoded->channel));
    member_bytes = std::string(text_of(decoded->user));
    number = std::string(text_of(decoded->server_id));
    both_flags = decoded->flag_a && decoded->flag_b;
  } else {
    auto decoded = protocol::decode_link_voice_state(frame);
    if (!decoded.ok()) return;
    channel_bytes = std::string(text_of(decoded->channel));
    member_bytes = std::string(text_of(decoded->member));
    number = std::string(text_of(decoded->number));
    both_flags = decoded->first_flag && decoded->second_flag;
  }
  const auto server = protocol::parse_decimal_integer(number);
  if (!server || static_cast<std::int64_t>(*server) != tag.link_id) return;
  auto channel = encoding::decode_cp932_text(channel_bytes);
  auto member = encoding::decode_cp932_text(member_bytes);
  if (!channel || !member) return;
  auto key = channel_key(*channel);
  if (!key || intake.stage != IntakeStage::Channels || !both_flags) return;
  const auto definition = intake.channel_definitions.find(*key);
  if (definition == intake.channel_definitions.end() || (definition->second.mode_bits & kChannelModeModerated) == 0) {
    return;
  }
  const auto& members = intake.channel_members[*key];
  const bool listed = std::any_of(members.begin(), members.end(),
                                  [&](const std::string& kept) { return encoding::same_name_key(kept, *member); });
  const auto row = std::find_if(intake.user_rows.begin(), intake.user_rows.end(), [&](const auto& user) {
    return encoding::same_name_key(user.name, *member);
  });
  if (!listed || row == intake.user_rows.end() || row->level < 0 || row->level > 1) return;
  if (holds_role(intake.operator_records, *key, *member)) return;
  IntakeChannelRole record{*key, *member, tag.link_id};
  if (operator_record) {
    std::erase_if(intake.voice_records, [&](const IntakeChannelRole& voiced) {
      return voiced.channel == *key && encoding::same_name_key(voiced.member, *member);
    });
    intake.operator_records.push_back(std::move(record));
  } else if (!holds_role(intake.voice_records, *key, *member)) {
    intake.voice_records.push_back(std::move(record));
  }
}

}  // namespace

InitialStateIntake new_initial_state_intake(std::int32_t peer_link_id, std::int32_t own_link_id,
                                            std::string peer_display_name) {
  InitialStateIntake intake;
  intake.known_link_ids = {peer_link_id, own_link_id};
  intake.peer_display_name = std::move(peer_display_name);
  return intake;
}

void note_frame_type(InitialStateIntake& intake, std::uint16_t type) {
  if (type != 8011 && type != 8029) intake.last_announced_server.reset();
}

bool is_initial_state_type(std::uint16_t type) {
  switch (type) {
    case 8008: case 8009: case 8010: case 8011: case 8012: case 8023: case 8024: case 8025: case 8026:
    case 8029: case 400: case 401:
      return true;
    default:
      return false;
  }
}

IntakeStep take_initial_state_frame(InitialStateIntake& intake, const IntakeSettings& settings,
                                    const LinkFrame& frame, const LinkFrameTag& tag) {
  switch (frame.type) {
    case 8011: return take_announcement(intake, frame);
    case 8029: return take_alias(intake, frame, settings, tag);
    case 8023: return take_ban_list_start(intake);
    case 8024: return take_ban_row(intake, settings, frame);
    case 8025: return take_account_list_start(intake, settings);
    case 8026: return take_account_row(intake, settings, frame);
    case 8012: return take_user_row(intake, settings, frame, tag);
    case 8008: return take_channel_definition(intake, settings, frame, tag);
    case 400: return take_channel_member(intake, frame);
    case 401: return kTerminate;
    case 8009:
    case 8010:
      // Operators come in broadcast envelopes and voices as themselves; the other form is
      // not part of an initial state.
      if (tag.broadcast == (frame.type == 8010)) take_channel_role(intake, frame, tag);
      return kConsume;
    default: return kConsume;
  }
}


}  // namespace korvane::server_link
