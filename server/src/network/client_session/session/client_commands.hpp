#pragma once
// The session half of the command table: one row per client message type and phase, naming the
// kind a well-formed frame becomes, the decoder that turns the frame into that command, how the
// command is handed to command execution and what follows its reply. The kind's own columns
// (name, reply shape, carried fields) are in network/client_session/commands/command_kinds.hpp; command
// execution fills the arm column (commands/execution/command_table.hpp). Nothing here waits or
// writes: command_dispatch runs the decisions. The session checks no access rights; command
// execution does.
//
// The decoded requests (CommandRequest: fields in this order, then the kind number; a refused
// frame gets the malformed mark with no fields, or no request where noted):
//   2 PasswordCheck (before login): user; password `secret`; a frame without both is dropped.
//   3 ChangePassword: none; the new password in `secret`, the message as received in
//     `secret_payload`.           4 SetUserPassword: user; password `secret`, payload `secret_payload`.
//   5 SetUserLevel: user, level, payload.   6 KillUser, 8 NukeUser: target, the rest.
//   7 MuzzleUser: target, payload; kind 0 muzzle, 1 unmuzzle, 2 invert.
//   9 ServerLinkCommand: server; kind 0 connect, 1 disconnect, 2 kill, 3 remove.
//   10 RegisterUser: user, e-mail, level (empty when absent); password `secret`, payload
//     `secret_payload`.           11 UnregisterUser: user, payload.
//   12 SetServerPasswords: no fields; the password in `secret`.
//   13 GhostRequest: user, password in `secret`; none without arguments; the malformed mark
//     for exactly one argument.   16 RedirectUser, 17 CycleUser: user, the rest.
//   19 HotListChange: user; kind 0 add, 1 remove, 2 list.
//   33 RebootServer: no request; the payload in `secret_payload` only.
//   36 ChannelUserList, 44 ServerPing: the channel or server (a copy); none without one.
//   37 GlobalUserList: `user_list_query`.
//   38 Friends: the user (add, remove); kind 0 add, 1 remove, 2 list; refused: the malformed
//     mark with kind 0 (verb or name missing) or 1 (unknown verb).
//   47 AlterUserSetting: target, value, payload (empty when absent); kind 0 port, 1 speed.
//   51 ChannelInvite: channel, user.  53 ChannelKick: channel, user, reason.
//   54 SetChannelLevel: channel, level.  55 SetChannelLimit: channel, limit.
//   56 ChannelTopic: channel[, topic].  58 LinkExtensionChannel: channel.
//   57 ChannelPublic, 59 ChannelEmote, 60 ChannelOperatorEmote, 61 ChannelWallop: channel, text
//     (both empty with the malformed mark when refused; an emote's text arrives quoted).
//   62 ChannelOperatorChange, 68 ChannelVoiceChange: channel, users...; kind 0 give, 1 take.
//   63 ChannelBan: channel[, target]; kind 0 list, 1 add, 2 remove, 3 clear, 4 link.
//   64 ChannelMode: channel, modes...   65 DropChannel, 67 ClearChannel: channel, reason.
//   69 PrivateMessage: recipient, text.  73 IgnoreList: [user]; kind 0 list, 1 add, 2 remove,
//     3 clear.                    74 UserPing, 77 DataPortError: user[, the rest].
//   80 TransferRequest: user, the rest, file, payload; kind 0 for 203, 1 for 500, 2 for 608, 3 for 609.
//   82 QueueLimit: user, file[, limit].  84 DirectBrowse: target, payload; kind 0 for 640, 1 for 641.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "bytes.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_message.hpp"

namespace korvane::open_nap_session {

struct SessionIdentity;

// What the decoders read of the session record.
struct LoggedInView {
  bool logged_in = true;
  std::optional<session_registry::SessionHandle> registered;
  std::shared_ptr<const SessionIdentity> identity;
  std::uint64_t channel_list_word = ~std::uint64_t{0};  // all ones: absent
  bool utf8 = false;
  ClientAddress client_address;
  std::optional<session_registry::UserEgress> egress;  // cloned into joins and parts
  std::optional<std::chrono::steady_clock::time_point> logged_in_at;
  std::chrono::steady_clock::duration motd_repeat_window = std::chrono::seconds(30);
  std::chrono::steady_clock::time_point now;  // the monotonic clock when the frame is handled
  std::uint64_t unix_now = 0;                 // the wall clock, for the link list
};

enum class CommandPhase : std::uint8_t { BeforeLogin, LoggedIn };

// Raced: the hand-over races the shutdown signal and the login timer (before login) or the
// backpressure signal (after it); Plain: it waits for a queue slot alone; Quiet: raced, and the
// reply is awaited without reading input (the channel list); InSession: when one of the
// endpoint's handler slots is free at once, the session runs the command itself beside its own
// task (session_command_runner.hpp), otherwise raced.
enum class HandOver : std::uint8_t { Raced, Plain, Quiet, InSession };

// What follows the written reply: nothing; the flush of the user's egress queue, always or only
// when the frame became the row's kind (a refused frame's notice is not followed by one); or the
// end of the session (a second login).
enum class AfterReply : std::uint8_t { Nothing, Flush, FlushDecoded, EndSession };

// A command to hand over, every field set but the reply.
struct CommandPlan {
  SessionCommand command;
  HandOver hand_over = HandOver::Raced;
  bool quiet_wait = false;  // the reply wait reads no input
  bool stream = false;      // the reply is a stream of frames (FrameStream)
  bool flush = false;       // the egress queue is flushed after the reply
  bool end_session = false;  // the session ends once the reply is written
};

// A public message whose text is a link-extension command: the channel is handed over first,
// and the message is handled next when command execution answers with a context for it.
struct LinkExtensionPlan {
  protocol::Bytes channel;
  protocol::WireMessage message;
};

struct FrameDropped {};   // consumed without a command or an answer
struct MemberMissing {};  // a member the command needs is absent: the session ends with Io
struct NotThisTable {};   // handled as a type without a row (text the session cannot read)

using ArmDecision = std::variant<FrameDropped, MemberMissing, CommandPlan, LinkExtensionPlan, NotThisTable>;

class ArmBuilder;
using Decoder = ArmDecision (*)(const ArmBuilder&);

struct ClientCommandRow {
  std::uint16_t type;
  CommandPhase phase;
  SessionCommandKind kind;  // what a well-formed frame becomes
  Decoder decode;
  HandOver hand_over = HandOver::Raced;
  AfterReply after = AfterReply::Nothing;
};

// Every row, ordered by type and phase; no two rows share both.
std::span<const ClientCommandRow> client_command_rows();
// The row of a type in a phase; none when the phase has no command for it.
const ClientCommandRow* find_client_command(std::uint16_t type, CommandPhase phase);

// The decision for a frame after login; none when no row takes it (it goes on to the tail).
// `context` is the frame's link-extension context (only a frame handed back has one).
std::optional<ArmDecision> decide_logged_in_frame(const LoggedInView& view, const protocol::WireMessage& frame,
                                                  const std::optional<protocol::Bytes>& context);
// The decision of one row for a frame.
ArmDecision decide_client_frame(const ClientCommandRow& row, const LoggedInView& view,
                                const protocol::WireMessage& frame, const std::optional<protocol::Bytes>& context);

// Builds the commands of one row's decoder: the fields every kind shares, by the kind's row.
class ArmBuilder {
 public:
  ArmBuilder(const ClientCommandRow& row, const LoggedInView& view, const protocol::WireMessage& frame,
             const std::optional<protocol::Bytes>& context)
      : row_(row), view_(view), frame_(frame), context_(context) {}

  // The client address, and the context, payload, handle, message type and raw-UTF-8 flag where
  // the kind carries them; the row's kind unless another is named.
  SessionCommand command() const { return command(row_.kind); }
  SessionCommand command(SessionCommandKind kind) const;
  // The same with a decoded request.
  SessionCommand command(CommandRequest request) const { return command(row_.kind, std::move(request)); }
  SessionCommand command(SessionCommandKind kind, CommandRequest request) const;
  // The decision for a built command, handed over as the row says: MemberMissing when the
  // session lacks what the kind needs (the registered handle, the session identity of a join or
  // part, the channel-list word).
  ArmDecision plan(SessionCommand command) const;

  const LoggedInView& view() const { return view_; }
  const protocol::WireMessage& frame() const { return frame_; }
  const std::optional<protocol::Bytes>& context() const { return context_; }

 private:
  const ClientCommandRow& row_;
  const LoggedInView& view_;
  const protocol::WireMessage& frame_;
  const std::optional<protocol::Bytes>& context_;
};

// The malformed mark that command execution answers with its usage notice.
CommandRequest malformed_request();

}  // namespace korvane::open_nap_session
