#pragma once
// What the private-message handlers work with: user lookup and delivery, the live settings they
// read at every message, the level names, the copy to the sender's other terminals, the checks
// of a queue request and the MsgServ write for a user who is nowhere. Every member is shared, so
// a copy shares all state with the context it was copied from; handlers take it by value.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "settings/control/live_cells.hpp"
#include "protocol/text/key.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/operations/multi_login.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::private_messages {

using FrameList = std::vector<protocol::Bytes>;
using session_registry::SessionHandle;

// The two texts with which a client asks a user to queue a transfer, byte for byte.
inline constexpr std::string_view kQueueRequestSpaced = "// WantQueue";
inline constexpr std::string_view kQueueRequest = "//WantQueue";

// The membership gate's answer for a user: may search and download, may not, or the channel
// state could not be read.
enum class MembershipGate : std::uint8_t { Pass, Fail, Unknown };

// The per-requester transfer request limit's answer: 0 go on, 1 refuse quietly, 2 refuse and
// demote, 3 refuse and ban (for `ban_minutes`).
struct QueueLimitAnswer {
  std::uint8_t verdict = 0;
  std::uint32_t ban_minutes = 0;
};

// What a queue request to a user who is online is checked against. The transfer side of the
// server installs one; without one a queue request is passed on like the checks do when their
// settings are off (no gate, no limit).
class QueueRequestChecks {
 public:
  virtual ~QueueRequestChecks() = default;
  virtual MembershipGate membership_gate(const SessionHandle& sender, std::uint8_t level) = 0;
  // Whether the name is one of the server's friend users (never refused by the limit).
  virtual rt::Awaitable<bool> is_friend_user(std::string display_name) = 0;
  virtual QueueLimitAnswer check_transfer_request_limit(std::string_view display_name, bool exempt,
                                                        bool counted) = 0;
  // The action of a refusal that demotes or bans; the frames for the requester.
  virtual rt::Awaitable<FrameList> apply_transfer_flood_action(QueueLimitAnswer answer,
                                                               std::string display_name) = 0;
};

// A message for a user who is nowhere, as MsgServ stores it: the sender's display name, the
// typed nickname, the text (all decoded) and, for the link relay, "<typed nickname> <text>" in
// the sender's encoding.
struct OfflineMessageRequest {
  std::string sender;
  std::string recipient;
  std::string text;
  std::string relay_payload;
  bool sender_utf8 = false;
};
// Stores it and answers MsgServ's frames for the sender (a refusal notice when a cap refused it).
using OfflineMessageWrite = std::function<rt::Awaitable<FrameList>(OfflineMessageRequest)>;

struct PrivateMessageContext {
  user_lookup::LookupContext lookup;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  // privateMessageByteLimit, channelRtfEnabled and enableMsgserv; none: the built-in defaults
  // (8192 bytes, RTF refused, MsgServ on).
  std::shared_ptr<std::atomic<std::uint16_t>> byte_limit;
  std::shared_ptr<open_nap_settings::SharedFlag> rtf_enabled;
  std::shared_ptr<open_nap_settings::SharedFlag> msgserv_enabled;
  // The display names of the levels; none: the built-in names.
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;
  // Whether login consent is on and the name its replies go to (they are not copied).
  bool consent_enabled = false;
  std::shared_ptr<open_nap_settings::SharedText> consent_reply_name;
  std::shared_ptr<QueueRequestChecks> queue_checks;  // none: queue requests pass unchecked
  OfflineMessageWrite offline_write;                  // none: nothing is stored
  // Whether a guild peer hosts a user of the name (decoded, as typed). None: no guild.
  std::function<bool(std::string_view)> guild_presence;
  // Relays the message (sender's display name, target as typed, text) to a guild user of that
  // name; true when it went. None: no guild.
  std::function<bool(std::string_view, std::string_view, std::string_view)> guild_relay;
  std::function<void(std::string_view)> write_line;   // diagnostics; standard error when empty
};

// How a notice reaches the sender: along the command's route, else as message 404 unless the
// sender switched ERROR messages off.
struct SenderNotices {
  std::size_t max_payload = 0;
  bool utf8 = false;
  bool hides_error = false;
  std::optional<protocol::NoticeTarget> route;
};

// "user <typed nickname> is not online", the nickname (bytes as typed) cut at a character
// boundary so that the whole notice fits the payload limit.
std::optional<protocol::Bytes> not_online_notice(protocol_text::ProtocolLocale locale, const SenderNotices& to,
                                                 std::string_view typed_nickname);
// "permission denied" as a notice.
std::optional<protocol::Bytes> permission_denied_notice(protocol_text::ProtocolLocale locale,
                                                        const SenderNotices& to);
// The protocol text of `key` as a notice.
std::optional<protocol::Bytes> text_notice(protocol_text::Key key, protocol_text::ProtocolLocale locale,
                                           const SenderNotices& to);

// Appends the frame when there is one.
void push_frame(FrameList& frames, std::optional<protocol::Bytes> frame);

// The frame payload limit of the private messages: the lookup's.
std::size_t message_payload_limit(const PrivateMessageContext& context);

// Writes one diagnostic line through the context.
void write_message_line(const PrivateMessageContext& context, std::string_view line);

// The name replies to the login consent notice are addressed to; empty when unset or its cell
// is poisoned.
std::string read_consent_reply_name(const PrivateMessageContext& context);

// privateMessageByteLimit as the context holds it.
std::size_t private_message_byte_limit(const PrivateMessageContext& context);

}  // namespace korvane::private_messages
