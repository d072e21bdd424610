#pragma once
// The kind half of the command table: for every session command kind, its one name, the shape of
// its reply and the session fields a command of the kind carries. Constant data, so that both
// halves of the table can be checked against it at compile time: the client session's message
// rows (client_session/session/client_commands.hpp) build commands by these columns, and command
// execution's arm column (commands/execution/command_table.hpp) must answer each kind's reply
// shape.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::open_nap_session {

enum class SessionCommandKind : std::uint8_t {
  Login = 0, NicknameCheck, PasswordCheck, ChangePassword, SetUserPassword, SetUserLevel, KillUser, MuzzleUser,
  NukeUser, ServerLinkCommand, RegisterUser, UnregisterUser, SetServerPasswords, GhostRequest, CloakUser, SetUserMode,
  RedirectUser, CycleUser, BanCommand, HotListChange, InvalidArguments, InvalidLinkSpeed, UserSpeedQuery, WhichServer,
  ServerStats, UsageStats, ClientVersionStats, ServerVersion, ConsoleUserName, SetServerVariable,
  SetRemoteVariable, SetAllRemoteVariables, RestartServer, RebootServer, ListServerAliases, FullChannelList,
  ChannelUserList, GlobalUserList, Friends, ListAllowedServers, ClientBlocklist, FilenameBlocklist, LinkedServerList,
  PingAllServers, ServerPing, SetLinkSpeed, ChangeDataPort, AlterUserSetting, ChannelList, JoinChannel,
  PartChannel, ChannelInvite, ForgetChannelInvitation, ChannelKick, SetChannelLevel, SetChannelLimit, ChannelTopic,
  ChannelPublic, LinkExtensionChannel, ChannelEmote, ChannelOperatorEmote, ChannelWallop, ChannelOperatorChange,
  ChannelBan, ChannelMode, DropChannel, CreateChannel, ClearChannel, ChannelVoiceChange, PrivateMessage,
  AnonymousMessage, Wallop, Announcement, IgnoreList, UserPing, OfflineMessages, RepeatedLogin, DataPortError,
  ShareFrame, MalformedTransferRequest, TransferRequest, MalformedQueueLimit, QueueLimit, MalformedDirectBrowse,
  DirectBrowse, EmptyUserQuery, MotdRequest, Whois, Whowas, TransferState, CapacityNotice,
};

inline constexpr std::size_t kSessionCommandKindCount = 91;

// How command execution answers a kind.
enum class ReplyShape : std::uint8_t {
  None,           // 0 (on the login-answer queue) and 90
  Frames,         // a list of frames to write
  FrameOrExit,    // 1: a frame, or an exit reason
  PasswordCheck,  // 2: a password-check answer, or an exit reason
  FrameStream,    // 73: frames until the stream ends
  OptionalBytes,  // 58: the link-extension context, or nothing
  ShareAnswers,   // 78: a queue of answer frames
};

// What the session puts into a command of the kind besides its decoded request, and what it
// must have to build one at all. One bit each.
enum CommandField : std::uint16_t {
  kNoFields = 0,
  kHandle = 1 << 0,           // the registered handle; a session without one ends with Io
  kContext = 1 << 1,          // the link-extension context of a handed-back frame
  kPayload = 1 << 2,          // the payload as received
  kMessageType = 1 << 3,      // the frame's type (kinds that serve several types)
  kUtf8 = 1 << 4,             // the session's raw-UTF-8 flag
  kChannelListWord = 1 << 5,  // the login's channel-list word; a session without one ends with Io
  kIdentity = 1 << 6,         // the session identity and egress of a join or part (Io without)
};

struct KindRow {
  SessionCommandKind kind;
  std::string_view name;
  ReplyShape reply;
  std::uint16_t fields;

  constexpr bool carries(CommandField field) const { return (fields & field) != 0; }
};

namespace command_kinds_detail {
using K = SessionCommandKind;
using enum ReplyShape;
inline constexpr std::array<KindRow, kSessionCommandKindCount> kRows{{
    {K::Login, "Login", None, kMessageType | kUtf8},
    {K::NicknameCheck, "NicknameCheck", FrameOrExit, kPayload | kMessageType | kUtf8},
    {K::PasswordCheck, "PasswordCheck", PasswordCheck, kMessageType | kUtf8},
    {K::ChangePassword, "ChangePassword", Frames, kHandle | kContext | kUtf8},
    {K::SetUserPassword, "SetUserPassword", Frames, kHandle | kUtf8},
    {K::SetUserLevel, "SetUserLevel", Frames, kHandle | kContext | kUtf8},
    {K::KillUser, "KillUser", Frames, kHandle | kContext | kUtf8},
    {K::MuzzleUser, "MuzzleUser", Frames, kHandle | kContext | kUtf8},
    {K::NukeUser, "NukeUser", Frames, kHandle | kContext | kUtf8},
    {K::ServerLinkCommand, "ServerLinkCommand", Frames, kHandle | kContext | kUtf8},
    {K::RegisterUser, "RegisterUser", Frames, kHandle | kContext | kUtf8},
    {K::UnregisterUser, "UnregisterUser", Frames, kHandle | kUtf8},
    {K::SetServerPasswords, "SetServerPasswords", Frames, kHandle | kContext | kUtf8},
    {K::GhostRequest, "GhostRequest", Frames, kHandle | kContext | kUtf8},
    {K::CloakUser, "CloakUser", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::SetUserMode, "SetUserMode", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::RedirectUser, "RedirectUser", Frames, kHandle | kContext | kUtf8},
    {K::CycleUser, "CycleUser", Frames, kHandle | kContext | kUtf8},
    {K::BanCommand, "BanCommand", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::HotListChange, "HotListChange", Frames, kHandle | kUtf8},
    {K::InvalidArguments, "InvalidArguments", Frames, kHandle},
    {K::InvalidLinkSpeed, "InvalidLinkSpeed", Frames, kHandle},
    {K::UserSpeedQuery, "UserSpeedQuery", Frames, kHandle | kPayload},
    {K::WhichServer, "WhichServer", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::ServerStats, "ServerStats", Frames, kNoFields},
    {K::UsageStats, "UsageStats", Frames, kHandle | kContext | kUtf8},
    {K::ClientVersionStats, "ClientVersionStats", Frames, kHandle | kContext | kUtf8},
    {K::ServerVersion, "ServerVersion", Frames, kHandle | kPayload | kUtf8},
    {K::ConsoleUserName, "ConsoleUserName", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::SetServerVariable, "SetServerVariable", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::SetRemoteVariable, "SetRemoteVariable", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::SetAllRemoteVariables, "SetAllRemoteVariables", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::RestartServer, "RestartServer", Frames, kHandle | kContext | kUtf8},
    {K::RebootServer, "RebootServer", Frames, kHandle | kContext | kUtf8},
    {K::ListServerAliases, "ListServerAliases", Frames, kHandle | kContext | kUtf8},
    {K::FullChannelList, "FullChannelList", Frames, kContext | kUtf8 | kChannelListWord},
    {K::ChannelUserList, "ChannelUserList", Frames, kHandle | kUtf8 | kChannelListWord},
    {K::GlobalUserList, "GlobalUserList", Frames, kHandle | kContext | kUtf8},
    {K::Friends, "Friends", Frames, kHandle | kContext | kUtf8},
    {K::ListAllowedServers, "ListAllowedServers", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::ClientBlocklist, "ClientBlocklist", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::FilenameBlocklist, "FilenameBlocklist", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::LinkedServerList, "LinkedServerList", Frames, kHandle | kContext | kUtf8},
    {K::PingAllServers, "PingAllServers", Frames, kHandle | kUtf8},
    {K::ServerPing, "ServerPing", Frames, kHandle | kPayload | kUtf8},
    {K::SetLinkSpeed, "SetLinkSpeed", Frames, kHandle},
    {K::ChangeDataPort, "ChangeDataPort", Frames, kHandle | kPayload},
    {K::AlterUserSetting, "AlterUserSetting", Frames, kHandle | kUtf8},
    {K::ChannelList, "ChannelList", Frames, kContext | kUtf8 | kChannelListWord},
    {K::JoinChannel, "JoinChannel", Frames, kHandle | kPayload | kIdentity},
    {K::PartChannel, "PartChannel", Frames, kHandle | kPayload | kIdentity},
    {K::ChannelInvite, "ChannelInvite", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::ForgetChannelInvitation, "ForgetChannelInvitation", Frames, kHandle},
    {K::ChannelKick, "ChannelKick", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::SetChannelLevel, "SetChannelLevel", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::SetChannelLimit, "SetChannelLimit", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::ChannelTopic, "ChannelTopic", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::ChannelPublic, "ChannelPublic", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::LinkExtensionChannel, "LinkExtensionChannel", OptionalBytes, kHandle | kUtf8},
    {K::ChannelEmote, "ChannelEmote", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::ChannelOperatorEmote, "ChannelOperatorEmote", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::ChannelWallop, "ChannelWallop", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::ChannelOperatorChange, "ChannelOperatorChange", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::ChannelBan, "ChannelBan", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::ChannelMode, "ChannelMode", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::DropChannel, "DropChannel", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::CreateChannel, "CreateChannel", Frames, kHandle | kPayload | kUtf8},
    {K::ClearChannel, "ClearChannel", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::ChannelVoiceChange, "ChannelVoiceChange", Frames, kHandle | kContext | kPayload | kMessageType | kUtf8},
    {K::PrivateMessage, "PrivateMessage", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::AnonymousMessage, "AnonymousMessage", Frames, kHandle | kPayload | kUtf8},
    {K::Wallop, "Wallop", Frames, kHandle | kPayload | kUtf8},
    {K::Announcement, "Announcement", Frames, kHandle | kPayload | kUtf8},
    {K::IgnoreList, "IgnoreList", FrameStream, kHandle | kUtf8},
    {K::UserPing, "UserPing", Frames, kHandle | kMessageType | kUtf8},
    {K::OfflineMessages, "OfflineMessages", Frames, kHandle | kPayload | kMessageType | kUtf8},
    {K::RepeatedLogin, "RepeatedLogin", Frames, kMessageType | kUtf8},
    {K::DataPortError, "DataPortError", Frames, kHandle | kUtf8},
    {K::ShareFrame, "ShareFrame", ShareAnswers, kHandle | kUtf8},
    {K::MalformedTransferRequest, "MalformedTransferRequest", Frames, kHandle | kUtf8},
    {K::TransferRequest, "TransferRequest", Frames, kHandle | kUtf8},
    {K::MalformedQueueLimit, "MalformedQueueLimit", Frames, kHandle | kUtf8},
    {K::QueueLimit, "QueueLimit", Frames, kHandle | kUtf8},
    {K::MalformedDirectBrowse, "MalformedDirectBrowse", Frames, kHandle | kUtf8},
    {K::DirectBrowse, "DirectBrowse", Frames, kHandle | kUtf8},
    {K::EmptyUserQuery, "EmptyUserQuery", Frames, kHandle},
    {K::MotdRequest, "MotdRequest", Frames, kHandle},
    {K::Whois, "Whois", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::Whowas, "Whowas", Frames, kHandle | kContext | kPayload | kUtf8},
    {K::TransferState, "TransferState", Frames, kHandle | kPayload | kMessageType | kUtf8},
    {K::CapacityNotice, "CapacityNotice", None, kNoFields},
}};

consteval bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "one kind row per kind, in kind order");
}  // namespace command_kinds_detail

constexpr const std::array<KindRow, kSessionCommandKindCount>& session_command_kinds() {
  return command_kinds_detail::kRows;
}
constexpr const KindRow& kind_row(SessionCommandKind kind) {
  return command_kinds_detail::kRows[static_cast<std::size_t>(kind)];
}

}  // namespace korvane::open_nap_session
