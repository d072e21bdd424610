#pragma once
// The session command: the one record by which a request of a connected client travels to
// command execution through its endpoint's command queue (91 kinds, numbered 0 to 90). Every
// command carries the client's socket address; each kind fills the fields its kind row
// (command_kinds.hpp) names and leaves the others empty. Command execution owns a command
// once it takes it; a dropped command drops its reply sender, so nobody waits for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "storage/bans/ban_target_address.hpp"
#include "bytes.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "messages/notice.hpp"
#include "secret.hpp"
#include "network/client_session/commands/command_kinds.hpp"
#include "network/client_session/lifecycle/session_exit_reason.hpp"
#include "rt/sync/mpsc.hpp"
#include "rt/sync/oneshot.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "wire_message.hpp"

namespace korvane::shares {
class ShareSession;
class SpoolToken;
}

namespace korvane::open_nap_session {

// The login hand-over and the session identity belong to the client session; the command only
// carries them.
struct LoginRequest;
struct SessionIdentity;
struct ConnectionHandle;

struct ClientAddress {
  bans::IpAddress ip;
  std::uint16_t port = 0;
  friend bool operator==(const ClientAddress&, const ClientAddress&) = default;
};

// The decoded request of a frame: its fields as slices of the payload, a kind number where the
// decoder reads one, or the malformed mark that command execution answers with its notice.
struct CommandRequest {
  std::vector<protocol::Bytes> fields;
  std::uint8_t kind = 0;
  bool malformed = false;
};

enum class PasswordCheckAnswerKind : std::uint8_t { Reply, ReplyThenWrongPassword, OnlineReply, Silent };
struct PasswordCheckAnswer {
  PasswordCheckAnswerKind kind = PasswordCheckAnswerKind::Silent;
  std::vector<protocol::Bytes> frames;
};

using FramesReply = rt::oneshot::Sender<std::vector<protocol::Bytes>>;
using FrameOrExitReply = rt::oneshot::Sender<std::variant<protocol::Bytes, SessionExitReason>>;
using PasswordCheckReply = rt::oneshot::Sender<std::variant<PasswordCheckAnswer, SessionExitReason>>;
// Each item a frame; an item without one ends the session with Io.
using FrameStreamReply = rt::mpsc::Sender<std::optional<protocol::Bytes>>;
using OptionalBytesReply = rt::oneshot::Sender<std::optional<protocol::Bytes>>;
using ShareAnswersReply = rt::oneshot::Sender<rt::mpsc::Receiver<protocol::Bytes>>;
using CommandReply = std::variant<std::monostate, FramesReply, FrameOrExitReply, PasswordCheckReply, FrameStreamReply,
                                  OptionalBytesReply, ShareAnswersReply>;

// Kind 78: the share frame, the share-list changes taken right after it, the share session with
// its add flag, and the identity it is registered under.
struct ShareFrameFields {
  protocol::WireMessage frame;
  std::vector<protocol::WireMessage> follow_ups;
  std::shared_ptr<shares::ShareSession> share_session;
  // The share-list change's hold on the session's spool until command execution hands it over.
  std::shared_ptr<shares::SpoolToken> token;
  bool adds = false;
  session_registry::SessionHandle share_identity;
};

// Kinds 49 and 50: what a join or part needs of the session itself.
struct ChannelMembershipFields {
  std::shared_ptr<const SessionIdentity> identity;
  std::optional<session_registry::UserEgress> egress;  // with the backpressure signal's sender
  std::shared_ptr<ConnectionHandle> connection;
};

struct SessionCommand {
  SessionCommandKind kind = SessionCommandKind::CapacityNotice;
  ClientAddress client_address;
  std::optional<protocol::Bytes> context;  // the link-extension context
  protocol::Bytes payload;
  std::optional<session_registry::SessionHandle> handle;
  bool utf8 = false;
  std::uint16_t message_type = 0;
  std::optional<CommandRequest> request;
  CommandReply reply;
  // Fields of single kinds.
  std::shared_ptr<LoginRequest> login;               // 0
  std::optional<std::uint64_t> channel_list_word;    // 35, 36, 48
  bool logged_in = false;                            // 2
  std::optional<protocol::SecretBytes> secret;       // 2: the password checked before login; 3: the new one
  std::optional<protocol::SecretBytes> secret_payload;  // 3: the message as received, for the links
  // Where the notices of a command built by an in-chat command or a service verb go (a channel
  // or a service nickname); none for a client's own message.
  std::optional<protocol::NoticeTarget> notice_target;
  std::uint8_t link_speed = 0;                       // 45
  std::uint16_t data_port = 0;                       // 46
  std::uint64_t now = 0;                             // 42: Unix seconds
  std::optional<ShareFrameFields> share;             // 78
  std::optional<ChannelMembershipFields> membership; // 49, 50
  std::optional<protocol::GlobalUserListQuery> user_list_query;  // 37

  // Kind 90: a connection turned away for lack of room; the address and nothing else.
  static SessionCommand capacity_notice(ClientAddress address);
};

// The frame type a kind-78 command carries; none for other kinds.
std::optional<std::uint16_t> share_frame_type(const SessionCommand& command);

}  // namespace korvane::open_nap_session
