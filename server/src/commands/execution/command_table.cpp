// The arm column of the command table and the pump's run of one command through it.

#include "commands/execution/command_table.hpp"

#include <array>
#include <utility>

#include "commands/execution/channels/channel_argument.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/user_query_arms.hpp"
#include "rt/sync/mpsc.hpp"

namespace korvane::command_execution {
namespace {

using K = SessionCommandKind;
using arm::NotBuilt;

constexpr std::array<ArmRow, open_nap_session::kSessionCommandKindCount> kArmRows{{
    {K::Login, run_login_arm},
    {K::NicknameCheck, run_nickname_check},
    {K::PasswordCheck, run_password_check},
    {K::ChangePassword, run_change_password},
    {K::SetUserPassword, run_set_user_password},
    {K::SetUserLevel, run_set_user_level},
    {K::KillUser, run_kill_user},
    {K::MuzzleUser, run_muzzle_user},
    {K::NukeUser, run_nuke_user},
    {K::ServerLinkCommand, run_server_link_command},
    {K::RegisterUser, run_register_user},
    {K::UnregisterUser, run_unregister_user},
    {K::SetServerPasswords, run_set_server_passwords},
    {K::GhostRequest, run_ghost_request},
    {K::CloakUser, run_cloak_user},
    {K::SetUserMode, run_set_user_mode},
    {K::RedirectUser, run_redirect_user},
    {K::CycleUser, run_redirect_user},
    {K::BanCommand, run_ban_message},
    {K::HotListChange, run_user_query_on_pool<user_queries::run_hotlist_change>},
    {K::InvalidArguments, run_invalid_arguments},
    {K::InvalidLinkSpeed, run_invalid_link_speed},
    {K::UserSpeedQuery, run_user_query<user_queries::run_user_speed_query>},
    {K::WhichServer, run_user_query<user_queries::run_which_server>},
    {K::ServerStats, run_user_query<server_stats_query>},
    {K::UsageStats, run_user_query<user_queries::run_usage_stats>},
    {K::ClientVersionStats, run_user_query<user_queries::run_client_version_stats>},
    {K::ServerVersion, run_user_query<user_queries::run_server_version>},
    {K::ConsoleUserName, run_list_console_users},
    {K::SetServerVariable, run_set_server_variable},
    {K::SetRemoteVariable, run_remote_variable},
    {K::SetAllRemoteVariables, run_remote_variable},
    {K::RestartServer, run_restart_server},
    {K::RebootServer, run_reboot_host},
    {K::ListServerAliases, run_list_server_aliases},
    {K::FullChannelList, run_full_channel_list},
    {K::ChannelUserList, run_channel_user_list, true},
    {K::GlobalUserList, run_global_user_list},
    {K::Friends, run_user_query<user_queries::run_friend_list>},
    {K::ListAllowedServers, run_list_allowed_servers},
    {K::ClientBlocklist, run_client_blocklist},
    {K::FilenameBlocklist, run_filename_blocklist},
    {K::LinkedServerList, run_linked_server_list},
    {K::PingAllServers, run_ping_all_servers},
    {K::ServerPing, run_server_ping},
    {K::SetLinkSpeed, run_user_query<user_queries::run_own_link_speed>},
    {K::ChangeDataPort, run_user_query<user_queries::run_own_data_port>},
    {K::AlterUserSetting, run_alter_user_setting},
    {K::ChannelList, run_channel_list},
    {K::JoinChannel, run_join_channel},
    {K::PartChannel, run_part_channel, true},
    {K::ChannelInvite, run_channel_invite, true},
    {K::ForgetChannelInvitation, run_forget_channel_invitation},
    {K::ChannelKick, run_channel_kick, true},
    {K::SetChannelLevel, run_set_channel_level, true},
    {K::SetChannelLimit, run_set_channel_limit, true},
    {K::ChannelTopic, run_channel_topic, true},
    {K::ChannelPublic, run_channel_public, true},
    {K::LinkExtensionChannel, run_channel_string_query},
    {K::ChannelEmote, run_channel_emote, true},
    {K::ChannelOperatorEmote, run_channel_operator_emote, true},
    {K::ChannelWallop, run_channel_wallop, true},
    {K::ChannelOperatorChange, run_channel_operator_change, true},
    {K::ChannelBan, run_channel_ban, true},
    {K::ChannelMode, run_channel_mode, true},
    {K::DropChannel, run_drop_channel, true},
    {K::CreateChannel, run_create_channel},
    {K::ClearChannel, run_clear_channel, true},
    {K::ChannelVoiceChange, run_channel_voice_change, true},
    {K::PrivateMessage, run_private_message},
    {K::AnonymousMessage, run_anonymous_message},
    {K::Wallop, run_wallop},
    {K::Announcement, run_announcement},
    {K::IgnoreList, run_ignore_list},
    {K::UserPing, run_user_ping},
    {K::OfflineMessages, run_offline_messages},
    {K::RepeatedLogin, run_repeated_login},
    {K::DataPortError, run_data_port_error},
    {K::ShareFrame, execute_share_frame_command},
    {K::MalformedTransferRequest, run_malformed_transfer_request},
    {K::TransferRequest, run_transfer_request},
    {K::MalformedQueueLimit, run_malformed_queue_limit},
    {K::QueueLimit, run_queue_limit},
    {K::MalformedDirectBrowse, run_malformed_direct_browse},
    {K::DirectBrowse, run_direct_browse},
    {K::EmptyUserQuery, run_empty_user_query},
    {K::MotdRequest, run_user_query<user_queries::run_motd_request>},
    {K::Whois, run_whois},
    {K::Whowas, run_whowas},
    {K::TransferState, run_transfer_state},
    {K::CapacityNotice, arm::Nudge{}},
}};

// Whether an arm of this form can answer a reply of this shape.
constexpr bool arm_answers(const Arm& arm, open_nap_session::ReplyShape shape) {
  using enum open_nap_session::ReplyShape;
  if (std::holds_alternative<NotBuilt>(arm)) return true;
  if (std::holds_alternative<arm::Nudge>(arm) || std::holds_alternative<arm::Unanswered>(arm)) return shape == None;
  if (std::holds_alternative<arm::Frames>(arm) || std::holds_alternative<arm::FramesFirst>(arm)) return shape == Frames;
  if (std::holds_alternative<arm::FrameOrExit>(arm)) return shape == FrameOrExit;
  if (std::holds_alternative<arm::PasswordCheck>(arm)) return shape == PasswordCheck;
  if (std::holds_alternative<arm::FrameStream>(arm)) return shape == FrameStream;
  if (std::holds_alternative<arm::OptionalBytes>(arm)) return shape == OptionalBytes;
  return shape == ShareAnswers;
}

consteval bool arm_rows_complete() {
  for (std::size_t i = 0; i < kArmRows.size(); ++i) {
    if (static_cast<std::size_t>(kArmRows[i].kind) != i) return false;
    if (!arm_answers(kArmRows[i].arm, open_nap_session::kind_row(kArmRows[i].kind).reply)) return false;
  }
  return true;
}
static_assert(arm_rows_complete(), "one arm row per kind, in kind order, answering the kind's reply shape");

template <class... F>
struct EmptyAnswerVisitor : F... {
  using F::operator()...;
};
template <class... F>
EmptyAnswerVisitor(F...) -> EmptyAnswerVisitor<F...>;

// Runs an arm that receives its slot; a command without that reply is dropped.
template <class Answer, class Run>
rt::Awaitable<void> run_with_slot(Run run, ExecutionFrame frame, SessionCommand command) {
  auto slot = take_reply_slot<Answer>(command);
  if (!slot) co_return;
  auto running = run(std::move(frame), std::move(command), std::move(*slot));
  co_await std::move(running);
}

rt::Awaitable<void> run_frames_arm(arm::Frames run, ExecutionFrame frame, SessionCommand command) {
  auto slot = take_reply_slot<FrameList>(command);
  if (!slot) co_return;
  auto running = run(std::move(frame), std::move(command));
  FramesAnswer answer = co_await std::move(running);
  if (!answer) {
    std::move(*slot).abort();
    co_return;
  }
  (void)std::move(*slot).send(std::move(*answer));
}

rt::Awaitable<void> run_stream_arm(arm::FrameStream run, ExecutionFrame frame, SessionCommand command) {
  auto* reply = std::get_if<open_nap_session::FrameStreamReply>(&command.reply);
  if (reply == nullptr) co_return;
  open_nap_session::FrameStreamReply stream = std::move(*reply);
  command.reply = std::monostate{};
  auto running = run(std::move(frame), std::move(command), std::move(stream));
  co_await std::move(running);
}

}  // namespace

void answer_without_effect(SessionCommand command) {
  using namespace open_nap_session;
  std::visit(EmptyAnswerVisitor{
                 [](std::monostate&) {},
                 [](FramesReply& reply) { (void)std::move(reply).send({}); },
                 // An empty frame writes nothing; the session goes on.
                 [](FrameOrExitReply& reply) { (void)std::move(reply).send(protocol::Bytes{}); },
                 [](PasswordCheckReply& reply) { (void)std::move(reply).send(PasswordCheckAnswer{}); },
                 // A stream without any item ends at once.
                 [](FrameStreamReply&) {},
                 [](OptionalBytesReply& reply) { (void)std::move(reply).send(std::nullopt); },
                 // An answer queue that is already closed and empty.
                 [](ShareAnswersReply& reply) {
                   auto queue = rt::mpsc::bounded<protocol::Bytes>(1);
                   (void)std::move(reply).send(std::move(queue.second));
                 },
             },
             command.reply);
}

const ArmRow* arm_row(SessionCommandKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kArmRows.size()) return nullptr;
  return &kArmRows[index];
}

bool is_built(SessionCommandKind kind) {
  const ArmRow* row = arm_row(kind);
  return row != nullptr && !std::holds_alternative<NotBuilt>(row->arm);
}

namespace {

// Every arm but an unanswered one, which execute_session_command hands on itself.
rt::Awaitable<void> execute_answered_command(ExecutionFrame frame, SessionCommand command) {
  // A kind number outside the record's range (a corrupted command): dropped, which closes its
  // reply.
  const ArmRow* row = arm_row(command.kind);
  if (row == nullptr) co_return;
  const Arm& arm = row->arm;
  if (std::holds_alternative<arm::Nudge>(arm)) co_return;
  if (std::holds_alternative<NotBuilt>(arm)) {
    answer_without_effect(std::move(command));
    co_return;
  }
  if (row->names_channel) resolve_channel_argument(frame, command);
  if (const auto* run = std::get_if<arm::Frames>(&arm)) {
    auto running = run_frames_arm(*run, std::move(frame), std::move(command));
    co_await std::move(running);
  } else if (const auto* run = std::get_if<arm::FramesFirst>(&arm)) {
    auto running = run_with_slot<FrameList>(*run, std::move(frame), std::move(command));
    co_await std::move(running);
  } else if (const auto* run = std::get_if<arm::FrameOrExit>(&arm)) {
    auto running = run_with_slot<std::variant<protocol::Bytes, open_nap_session::SessionExitReason>>(
        *run, std::move(frame), std::move(command));
    co_await std::move(running);
  } else if (const auto* run = std::get_if<arm::PasswordCheck>(&arm)) {
    auto running = run_with_slot<std::variant<open_nap_session::PasswordCheckAnswer, open_nap_session::SessionExitReason>>(
        *run, std::move(frame), std::move(command));
    co_await std::move(running);
  } else if (const auto* run = std::get_if<arm::FrameStream>(&arm)) {
    auto running = run_stream_arm(*run, std::move(frame), std::move(command));
    co_await std::move(running);
  } else if (const auto* run = std::get_if<arm::OptionalBytes>(&arm)) {
    auto running = run_with_slot<std::optional<protocol::Bytes>>(*run, std::move(frame), std::move(command));
    co_await std::move(running);
  } else if (const auto* run = std::get_if<arm::ShareAnswers>(&arm)) {
    auto running = run_with_slot<rt::mpsc::Receiver<protocol::Bytes>>(*run, std::move(frame), std::move(command));
    co_await std::move(running);
  }
}

}  // namespace

// Not a coroutine: an unanswered arm (the login) is the awaitable handed back, so its run keeps
// no frame of this step, with a copy of the command in it, for as long as it lasts.
rt::Awaitable<void> execute_session_command(ExecutionFrame frame, SessionCommand command) {
  const ArmRow* row = arm_row(command.kind);
  if (row != nullptr) {
    if (const auto* run = std::get_if<arm::Unanswered>(&row->arm)) return (*run)(std::move(frame), std::move(command));
  }
  return execute_answered_command(std::move(frame), std::move(command));
}

}  // namespace korvane::command_execution
