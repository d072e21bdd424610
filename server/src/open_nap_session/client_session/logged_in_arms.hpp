#pragma once
// The logged-in dispatch as plain decisions: which session command a frame taken after login
// becomes, with which fields, how it is handed over, whether its reply is a stream, and whether
// the user's egress queue is flushed after the reply. The arms form three groups, tried in this
// order: the user lookup and transfer frames, then channel administration, account, moderation
// and server frames, then user, chat and channel frames. No message type belongs to two arms.
// Nothing here waits or writes: logged_in_dispatch runs the decisions. The session checks no
// access rights; command execution does.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "bytes.hpp"
#include "open_nap_session/session_command.hpp"
#include "session_registry/session_id.hpp"
#include "session_registry/user_egress.hpp"
#include "wire_message.hpp"

namespace korvane::open_nap_session {

struct SessionIdentity;

// What the arms read of the session record.
struct LoggedInView {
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

// Raced: the hand-over races the shutdown and backpressure signals; Plain: it waits for a
// queue slot alone.
enum class HandOver : std::uint8_t { Raced, Plain };

// A command to hand over, every field set but the reply.
struct CommandPlan {
  SessionCommand command;
  HandOver hand_over = HandOver::Raced;
  bool quiet_wait = false;  // the reply wait reads no input (the channel list)
  bool stream = false;      // the reply is a stream of frames (the ignore list)
  bool flush = false;       // the egress queue is flushed after the reply
};

// A public message whose text is a link-extension command: the channel is handed over first,
// and the message is handled next when command execution answers with a context for it.
struct LinkExtensionPlan {
  protocol::Bytes channel;
  protocol::WireMessage message;
};

struct FrameDropped {};   // consumed without a command or an answer
struct MemberMissing {};  // a member the command needs is absent: the session ends with Io

using ArmDecision = std::variant<FrameDropped, MemberMissing, CommandPlan, LinkExtensionPlan>;

// The decision for a frame after login; none when no arm takes it (it goes on to the tail).
// `context` is the frame's link-extension context (only a frame handed back has one).
std::optional<ArmDecision> decide_logged_in_frame(const LoggedInView& view, const protocol::WireMessage& frame,
                                                  const std::optional<protocol::Bytes>& context);

// The groups, each none when none of its arms takes the frame.
std::optional<ArmDecision> lookup_transfer_arms(const LoggedInView& view, const protocol::WireMessage& frame,
                                                const std::optional<protocol::Bytes>& context);
std::optional<ArmDecision> account_server_arms(const LoggedInView& view, const protocol::WireMessage& frame,
                                               const std::optional<protocol::Bytes>& context);
std::optional<ArmDecision> chat_channel_arms(const LoggedInView& view, const protocol::WireMessage& frame,
                                             const std::optional<protocol::Bytes>& context);

// Builds the commands of the arms: the fields every kind shares, by the kind's own field list.
class ArmBuilder {
 public:
  ArmBuilder(const LoggedInView& view, const protocol::WireMessage& frame, const std::optional<protocol::Bytes>& context)
      : view_(view), frame_(frame), context_(context) {}

  // The client address, and the context, payload, handle, message type and raw-UTF-8 flag where
  // the kind carries them.
  SessionCommand command(SessionCommandKind kind) const;
  // The same with a decoded request.
  SessionCommand command(SessionCommandKind kind, CommandRequest request) const;
  // The decision for a built command: MemberMissing when the session lacks what the kind needs
  // (the registered handle, the session identity of a join or part, the channel-list word).
  ArmDecision plan(SessionCommand command, HandOver hand_over = HandOver::Raced, bool flush = false) const;

  const LoggedInView& view() const { return view_; }
  const protocol::WireMessage& frame() const { return frame_; }

 private:
  const LoggedInView& view_;
  const protocol::WireMessage& frame_;
  const std::optional<protocol::Bytes>& context_;
};

// The malformed mark that command execution answers with its usage notice.
CommandRequest malformed_request();

}  // namespace korvane::open_nap_session
