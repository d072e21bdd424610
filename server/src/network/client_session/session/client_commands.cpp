// The message rows of the command table, their lookup, and the builder the decoders share.
#include "network/client_session/session/client_commands.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "message_types.hpp"
#include "network/client_session/session/command_decoders.hpp"

namespace korvane::open_nap_session {
namespace {

using K = SessionCommandKind;
using enum CommandPhase;
using enum HandOver;
using enum AfterReply;
namespace p = protocol;
namespace d = command_decoders;

// Grouped by family; the lookup sorts a copy by type and phase.
constexpr ClientCommandRow kRows[] = {
    // Login and the session's own account.
    {p::kLoginType, BeforeLogin, K::Login, d::plain},
    {p::kLoginType, LoggedIn, K::RepeatedLogin, d::plain, Raced, EndSession},
    {p::kNicknameCheckType, BeforeLogin, K::NicknameCheck, d::plain},
    {p::kNicknameCheckType, LoggedIn, K::NicknameCheck, d::dropped},
    {p::kPasswordCheckType, BeforeLogin, K::PasswordCheck, d::password_check},
    {p::kPasswordCheckType, LoggedIn, K::PasswordCheck, d::password_check},
    {p::kChangePasswordType, LoggedIn, K::ChangePassword, d::change_password},
    {p::kSpeedChangeType, LoggedIn, K::SetLinkSpeed, d::link_speed},
    {p::kChangeDataPortType, LoggedIn, K::ChangeDataPort, d::data_port},
    {p::kCloakType, LoggedIn, K::CloakUser, d::plain},
    {p::kSetUserModeType, LoggedIn, K::SetUserMode, d::plain},
    {p::kHotlistAddType, LoggedIn, K::HotListChange, d::hotlist},
    {p::kHotlistRemoveType, LoggedIn, K::HotListChange, d::hotlist},
    {p::kHotlistListType, LoggedIn, K::HotListChange, d::hotlist},
    {p::kIgnoreListShowType, LoggedIn, K::IgnoreList, d::ignore_list},
    {p::kIgnoreAddType, LoggedIn, K::IgnoreList, d::ignore_list},
    {p::kIgnoreRemoveType, LoggedIn, K::IgnoreList, d::ignore_list},
    {p::kIgnoreClearType, LoggedIn, K::IgnoreList, d::ignore_list},
    {p::kFriendsType, LoggedIn, K::Friends, d::friends, Plain},

    // Moderation and accounts of other users.
    {p::kSetUserPasswordType, LoggedIn, K::SetUserPassword, d::set_user_password, Plain},
    {p::kChangeUserLevelType, LoggedIn, K::SetUserLevel, d::user_level},
    {p::kKillUserType, LoggedIn, K::KillUser, d::kill_user},
    {p::kNukeUserType, LoggedIn, K::NukeUser, d::nuke_user},
    {p::kMuzzleType, LoggedIn, K::MuzzleUser, d::muzzle, Plain},
    {p::kUnmuzzleType, LoggedIn, K::MuzzleUser, d::muzzle, Plain},
    {p::kMuzzleInvertType, LoggedIn, K::MuzzleUser, d::muzzle, Plain},
    {p::kGhostType, LoggedIn, K::GhostRequest, d::ghost},
    {p::kUnregisterUserType, LoggedIn, K::UnregisterUser, d::unregister_user},
    {p::kRegisterUserType, LoggedIn, K::RegisterUser, d::register_user},
    {p::kRedirectUserType, LoggedIn, K::RedirectUser, d::redirect_user},
    {p::kCycleUserType, LoggedIn, K::CycleUser, d::cycle_user},
    {p::kBanAddType, LoggedIn, K::BanCommand, d::plain, Plain},
    {p::kBanRemoveType, LoggedIn, K::BanCommand, d::plain, Plain},
    {p::kBanListType, LoggedIn, K::BanCommand, d::plain, Plain},
    {p::kNameBanType, LoggedIn, K::BanCommand, d::plain, Plain},
    {p::kNameUnbanType, LoggedIn, K::BanCommand, d::plain, Plain},
    {p::kSetUserPortType, LoggedIn, K::AlterUserSetting, d::user_port_or_speed},
    {p::kSetUserSpeedType, LoggedIn, K::AlterUserSetting, d::user_port_or_speed},

    // Server, links and console.
    {p::kSetServerPasswordsType, LoggedIn, K::SetServerPasswords, d::server_passwords, Plain},
    {p::kServerConnectType, LoggedIn, K::ServerLinkCommand, d::server_link},
    {p::kServerDisconnectType, LoggedIn, K::ServerLinkCommand, d::server_link},
    {p::kServerKillType, LoggedIn, K::ServerLinkCommand, d::server_link},
    {p::kServerRemoveType, LoggedIn, K::ServerLinkCommand, d::server_link},
    {p::kLinkedServersType, LoggedIn, K::LinkedServerList, d::linked_servers},
    {p::kLinkPingType, LoggedIn, K::PingAllServers, d::plain},
    {p::kServerPingRequestType, LoggedIn, K::ServerPing, d::server_ping},
    {p::kServerStatsType, LoggedIn, K::ServerStats, d::plain},
    {p::kServerVersionType, LoggedIn, K::ServerVersion, d::plain},
    {p::kServerUsageStatsType, LoggedIn, K::UsageStats, d::plain},
    {p::kSoftwareStatsType, LoggedIn, K::ClientVersionStats, d::plain},
    {p::kConsoleCommandType, LoggedIn, K::ConsoleUserName, d::plain},
    {p::kSetConfigVariableType, LoggedIn, K::SetServerVariable, d::plain},
    {p::kSetRemoteVariableType, LoggedIn, K::SetRemoteVariable, d::plain},
    {p::kAllRemoteVariablesType, LoggedIn, K::SetAllRemoteVariables, d::plain},
    {p::kServerRebootType, LoggedIn, K::RebootServer, d::reboot},
    {p::kReloadConfigType, LoggedIn, K::RestartServer, d::plain},
    {p::kRestartServerType, LoggedIn, K::RestartServer, d::plain},
    {p::kServerAliasesType, LoggedIn, K::ListServerAliases, d::plain},
    {p::kServerAllowedType, LoggedIn, K::ListAllowedServers, d::plain},
    {p::kClientBlocklistType, LoggedIn, K::ClientBlocklist, d::plain},
    {p::kFilenameBlockAddType, LoggedIn, K::FilenameBlocklist, d::plain, Plain},
    {p::kFilenameBlockRemoveType, LoggedIn, K::FilenameBlocklist, d::plain, Plain},
    {p::kFilenameBlockListType, LoggedIn, K::FilenameBlocklist, d::plain, Plain},
    {p::kGlobalUserListType, LoggedIn, K::GlobalUserList, d::global_user_list},

    // Users: lookups and small questions.
    {p::kMotdType, LoggedIn, K::MotdRequest, d::motd_request, Plain},
    {p::kUserLookupType, LoggedIn, K::Whowas, d::user_lookup, Plain},
    {p::kWhoisRequestType, LoggedIn, K::Whois, d::whois},
    {p::kLinkSpeedQueryType, LoggedIn, K::UserSpeedQuery, d::user_speed},
    {p::kWhichServerType, LoggedIn, K::WhichServer, d::plain},

    // Messages.
    {p::kPrivateMessageType, LoggedIn, K::PrivateMessage, d::private_message, InSession, Flush},
    {p::kWallopType, LoggedIn, K::Wallop, d::plain, Raced, Flush},
    {p::kAnnouncementType, LoggedIn, K::Announcement, d::plain, Raced, Flush},
    {p::kAnonymousMessageType, LoggedIn, K::AnonymousMessage, d::plain, Raced, Flush},
    {p::kUserPingType, LoggedIn, K::UserPing, d::user_ping, Raced, FlushDecoded},
    {p::kUserPongType, LoggedIn, K::UserPing, d::user_ping, Raced, FlushDecoded},
    {p::kDataPortErrorType, LoggedIn, K::DataPortError, d::data_port_error, Raced, FlushDecoded},
    {p::kOfflineListAllType, LoggedIn, K::OfflineMessages, d::plain},
    {p::kOfflineListUnreadType, LoggedIn, K::OfflineMessages, d::plain},
    {p::kOfflineWriteType, LoggedIn, K::OfflineMessages, d::plain},
    {p::kOfflineDeleteType, LoggedIn, K::OfflineMessages, d::plain},
    {p::kOfflineClearType, LoggedIn, K::OfflineMessages, d::plain},

    // Transfers.
    {p::kDownloadRequestType, LoggedIn, K::TransferRequest, d::transfer_request},
    {p::kAlternateDownloadRequestType, LoggedIn, K::TransferRequest, d::transfer_request},
    {p::kAcceptUploadType, LoggedIn, K::TransferRequest, d::transfer_request},
    {p::kAcceptFailedType, LoggedIn, K::TransferRequest, d::transfer_request},
    {p::kQueueLimitType, LoggedIn, K::QueueLimit, d::queue_limit},
    {p::kDirectBrowseRequestType, LoggedIn, K::DirectBrowse, d::direct_browse},
    {p::kDirectBrowseAcceptType, LoggedIn, K::DirectBrowse, d::direct_browse},
    {p::kDownloadStartedType, LoggedIn, K::TransferState, d::plain},
    {p::kDownloadFinishedType, LoggedIn, K::TransferState, d::plain},
    {p::kUploadStartedType, LoggedIn, K::TransferState, d::plain},
    {p::kUploadFinishedType, LoggedIn, K::TransferState, d::plain},
    {p::kTransferCounterReportType, LoggedIn, K::TransferState, d::plain},
    {p::kTransferStateQueryType, LoggedIn, K::TransferState, d::plain},

    // Channels.
    {p::kChannelJoinType, LoggedIn, K::JoinChannel, d::join_or_part},
    {p::kChannelPartType, LoggedIn, K::PartChannel, d::join_or_part},
    {p::kChannelListType, LoggedIn, K::ChannelList, d::plain, Quiet},
    {p::kAllChannelsListType, LoggedIn, K::FullChannelList, d::plain},
    {p::kChannelUserListType, LoggedIn, K::ChannelUserList, d::channel_user_list},
    {p::kPublicMessageType, LoggedIn, K::ChannelPublic, d::public_message, Raced, Flush},
    {p::kPublicMessageRelayType, LoggedIn, K::ChannelPublic, d::public_message, Raced, Flush},
    {p::kChannelEmoteType, LoggedIn, K::ChannelEmote, d::channel_emote, Raced, Flush},
    {p::kChannelOperatorEmoteType, LoggedIn, K::ChannelOperatorEmote, d::channel_operator_emote, Raced, Flush},
    {p::kChannelWallopType, LoggedIn, K::ChannelWallop, d::channel_wallop, Raced, Flush},
    {p::kChannelTopicType, LoggedIn, K::ChannelTopic, d::channel_topic, Raced, Flush},
    {p::kSetChannelLevelType, LoggedIn, K::SetChannelLevel, d::channel_level, Raced, Flush},
    {p::kSetChannelLimitType, LoggedIn, K::SetChannelLimit, d::channel_limit, Raced, Flush},
    {p::kChannelKickType, LoggedIn, K::ChannelKick, d::channel_kick, Raced, Flush},
    {p::kChannelInviteType, LoggedIn, K::ChannelInvite, d::channel_invite, Raced, Flush},
    {p::kChannelInviteChannelFirstType, LoggedIn, K::ChannelInvite, d::channel_invite, Raced, Flush},
    {p::kForgetChannelInvitationType, LoggedIn, K::ForgetChannelInvitation, d::plain, Raced, Flush},
    {p::kCreateChannelType, LoggedIn, K::CreateChannel, d::plain, Raced, Flush},
    {p::kClearChannelType, LoggedIn, K::ClearChannel, d::clear_channel, Raced, Flush},
    {p::kDropChannelType, LoggedIn, K::DropChannel, d::drop_channel, Raced, Flush},
    {p::kChannelModeType, LoggedIn, K::ChannelMode, d::channel_mode, Raced, Flush},
    {p::kChannelBanListType, LoggedIn, K::ChannelBan, d::channel_ban, Raced, Flush},
    {p::kChannelBanAddType, LoggedIn, K::ChannelBan, d::channel_ban, Raced, Flush},
    {p::kChannelBanRemoveType, LoggedIn, K::ChannelBan, d::channel_ban, Raced, Flush},
    {p::kChannelBanClearType, LoggedIn, K::ChannelBan, d::channel_ban, Raced, Flush},
    {p::kLinkChannelBanType, LoggedIn, K::ChannelBan, d::channel_ban, Raced, Flush},
    {p::kChannelOpGiveType, LoggedIn, K::ChannelOperatorChange, d::operator_change, Raced, Flush},
    {p::kChannelOpTakeType, LoggedIn, K::ChannelOperatorChange, d::operator_change, Raced, Flush},
    {p::kVoiceGiveType, LoggedIn, K::ChannelVoiceChange, d::voice_change, Raced, Flush},
    {p::kVoiceTakeType, LoggedIn, K::ChannelVoiceChange, d::voice_change, Raced, Flush},
};

constexpr bool row_before(const ClientCommandRow& a, const ClientCommandRow& b) {
  return a.type != b.type ? a.type < b.type : a.phase < b.phase;
}

constexpr auto sorted_rows() {
  std::array<ClientCommandRow, std::size(kRows)> rows{};
  std::copy(std::begin(kRows), std::end(kRows), rows.begin());
  std::sort(rows.begin(), rows.end(), row_before);
  return rows;
}

constexpr auto kSortedRows = sorted_rows();

consteval bool rows_distinct() {
  for (std::size_t i = 1; i < kSortedRows.size(); ++i) {
    if (!row_before(kSortedRows[i - 1], kSortedRows[i])) return false;
  }
  return true;
}
static_assert(rows_distinct(), "one row per message type and phase");

constexpr bool has_flag(SessionCommandKind kind, CommandField field) { return kind_row(kind).carries(field); }

}  // namespace

std::span<const ClientCommandRow> client_command_rows() { return kSortedRows; }

const ClientCommandRow* find_client_command(std::uint16_t type, CommandPhase phase) {
  const ClientCommandRow key{type, phase, K::CapacityNotice, nullptr};
  const auto* found = std::lower_bound(kSortedRows.begin(), kSortedRows.end(), key, row_before);
  if (found == kSortedRows.end() || found->type != type || found->phase != phase) return nullptr;
  return found;
}

CommandRequest malformed_request() { return CommandRequest{{}, 0, true}; }

SessionCommand ArmBuilder::command(SessionCommandKind kind) const {
  SessionCommand command;
  command.kind = kind;
  command.client_address = view_.client_address;
  if (has_flag(kind, kContext)) command.context = context_;
  if (has_flag(kind, kPayload)) command.payload = frame_.payload;
  if (has_flag(kind, kMessageType)) command.message_type = frame_.type;
  if (has_flag(kind, kUtf8)) command.utf8 = view_.utf8;
  if (has_flag(kind, kHandle)) command.handle = view_.registered;
  return command;
}

SessionCommand ArmBuilder::command(SessionCommandKind kind, CommandRequest request) const {
  SessionCommand built = command(kind);
  built.request = std::move(request);
  return built;
}

ArmDecision ArmBuilder::plan(SessionCommand command) const {
  const SessionCommandKind kind = command.kind;
  if (has_flag(kind, kHandle) && !view_.registered) return MemberMissing{};
  if (has_flag(kind, kIdentity) && !view_.identity) return MemberMissing{};
  if (has_flag(kind, kChannelListWord)) {
    if (view_.channel_list_word == ~std::uint64_t{0}) return MemberMissing{};
    command.channel_list_word = view_.channel_list_word;
  }
  CommandPlan planned{std::move(command)};
  planned.hand_over = row_.hand_over;
  planned.quiet_wait = row_.hand_over == HandOver::Quiet;
  planned.stream = kind_row(kind).reply == ReplyShape::FrameStream;
  planned.flush = row_.after == AfterReply::Flush || (row_.after == AfterReply::FlushDecoded && kind == row_.kind);
  planned.end_session = row_.after == AfterReply::EndSession;
  return planned;
}

ArmDecision decide_client_frame(const ClientCommandRow& row, const LoggedInView& view,
                                const protocol::WireMessage& frame, const std::optional<protocol::Bytes>& context) {
  return row.decode(ArmBuilder(row, view, frame, context));
}

std::optional<ArmDecision> decide_logged_in_frame(const LoggedInView& view, const protocol::WireMessage& frame,
                                                  const std::optional<protocol::Bytes>& context) {
  const ClientCommandRow* row = find_client_command(frame.type, CommandPhase::LoggedIn);
  if (row == nullptr) return std::nullopt;
  ArmDecision decided = decide_client_frame(*row, view, frame, context);
  if (std::holds_alternative<NotThisTable>(decided)) return std::nullopt;
  return decided;
}

}  // namespace korvane::open_nap_session
