#include "open_nap_session/session_command.hpp"

namespace korvane::open_nap_session {
namespace {

using enum ReplyShape;

constexpr std::array<SessionCommandKindInfo, kSessionCommandKindCount> kKinds{{
    {"Login", None, false},
    {"NicknameQuery", FrameOrExit, false},
    {"PasswordCheck", PasswordCheck, false},
    {"ChangePassword", Frames, true},
    {"SetUserPassword", Frames, true},
    {"SetUserLevel", Frames, true},
    {"KillUser", Frames, true},
    {"MuzzleUser", Frames, true},
    {"NukeUser", Frames, true},
    {"ServerLinkCommand", Frames, true},
    {"RegisterUser", Frames, true},
    {"UnregisterUser", Frames, true},
    {"SetLinkPasswords", Frames, true},
    {"GhostRequest", Frames, true},
    {"Cloak", Frames, true},
    {"UserMode", Frames, true},
    {"RedirectUser", Frames, true},
    {"CycleUser", Frames, true},
    {"BanCommand", Frames, true},
    {"HotListChange", Frames, true},
    {"InvalidArguments", Frames, true},
    {"InvalidLinkSpeed", Frames, true},
    {"UserSpeed", Frames, false},
    {"WhichServer", Frames, true},
    {"ServerStats", Frames, false},
    {"UsageStats", Frames, true},
    {"ClientVersionStats", Frames, true},
    {"ServerVersion", Frames, true},
    {"ConsoleUserName", Frames, true},
    {"SetServerVariable", Frames, true},
    {"SetRemoteVariable", Frames, true},
    {"SetAllRemoteVariables", Frames, true},
    {"RestartServer", Frames, true},
    {"RebootServer", Frames, true},
    {"ServerAliases", Frames, true},
    {"FullChannelList", Frames, false},
    {"ChannelNamesList", Frames, true},
    {"GlobalUserList", Frames, true},
    {"Friends", Frames, true},
    {"AllowedServers", Frames, true},
    {"ClientBlocklist", Frames, true},
    {"FilenameBlocklist", Frames, true},
    {"ListLinks", Frames, true},
    {"PingAllServers", Frames, true},
    {"ServerPing", Frames, true},
    {"SetLinkSpeed", Frames, true},
    {"SetDataPort", Frames, true},
    {"AlterUserSetting", Frames, true},
    {"ListChannels", Frames, false},
    {"JoinChannel", Frames, true},
    {"PartChannel", Frames, true},
    {"ChannelInvite", Frames, true},
    {"Message432", Frames, true},
    {"ChannelKick", Frames, true},
    {"SetChannelLevel", Frames, true},
    {"SetChannelLimit", Frames, true},
    {"ChannelTopic", Frames, true},
    {"ChannelPublic", Frames, true},
    {"LinkExtensionChannel", OptionalBytes, true},
    {"ChannelEmote", Frames, true},
    {"ChannelText", Frames, true},
    {"ChannelWallop", Frames, true},
    {"ChannelOperatorChange", Frames, true},
    {"ChannelBan", Frames, true},
    {"ChannelMode", Frames, true},
    {"DropChannel", Frames, true},
    {"CreateChannel", Frames, true},
    {"ClearChannel", Frames, true},
    {"ChannelVoiceChange", Frames, true},
    {"PrivateMessage", Frames, true},
    {"ServerMessage", Frames, true},
    {"Wallop", Frames, true},
    {"Announce", Frames, true},
    {"IgnoreList", FrameStream, true},
    {"UserPing", Frames, true},
    {"OfflineMessageService", Frames, true},
    {"RepeatedLogin", Frames, false},
    {"DataPortError", Frames, true},
    {"ShareFrame", ShareAnswers, true},
    {"MalformedTransferRequest", Frames, true},
    {"TransferRequest", Frames, true},
    {"MalformedQueueLimit", Frames, true},
    {"QueueLimit", Frames, true},
    {"MalformedDirectBrowse", Frames, true},
    {"DirectBrowse", Frames, true},
    {"EmptyUserQuery", Frames, true},
    {"MotdRequest", Frames, true},
    {"Whois", Frames, true},
    {"Whowas", Frames, true},
    {"TransferState", Frames, true},
    {"CapacityNotice", None, false},
}};

}  // namespace

const std::array<SessionCommandKindInfo, kSessionCommandKindCount>& session_command_kinds() { return kKinds; }

const SessionCommandKindInfo& kind_info(SessionCommandKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

SessionCommand SessionCommand::capacity_notice(ClientAddress address) {
  SessionCommand command;
  command.kind = SessionCommandKind::CapacityNotice;
  command.client_address = std::move(address);
  return command;
}

std::optional<std::uint16_t> share_frame_type(const SessionCommand& command) {
  if (command.kind != SessionCommandKind::ShareFrame || !command.share) return std::nullopt;
  return command.share->frame.type;
}

}  // namespace korvane::open_nap_session
