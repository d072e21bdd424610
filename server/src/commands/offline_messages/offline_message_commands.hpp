#pragma once
// MsgServ's operations as commands of a logged-in user: the five extension messages 10500 to
// 10504 (list all, deliver the unread ones, write, delete one, clear), and the write that the
// MsgServ "write" verb and a private message to a user who is nowhere both end in
// (`write_msgserv_message`). Every answer is a notice from MsgServ. A local write, delete or
// clear is then handed to the linked servers, which keep a copy of every mailbox, and to the
// relay of the guild when one is installed; no relay's outcome changes the answer. A write for a
// user of a guild peer goes to that peer instead of into the mailboxes here.
//
// Store calls run on the blocking pool. The write keeps the caps of the offline-message service
// (unread messages per recipient, messages per sender and hour) and answers a refused write with
// the refusal notice; nothing is stored then.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "storage/db/main_database.hpp"
#include "protocol/text/key.hpp"
#include "commands/offline_messages/offline_messages.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}  // namespace korvane::session_registry

namespace korvane::offline_messages {

using FrameList = std::vector<protocol::Bytes>;

// The operation codes, shared by the client messages and the relay.
enum class OfflineOperation : std::uint16_t {
  ListAll = 10500,
  ListUnread = 10501,
  Write = 10502,
  DeleteOne = 10503,
  Clear = 10504,
};

// Hands a local write, delete or clear to other servers: the linked servers, or the peer
// servers of the guild.
class OfflineOperationRelay {
 public:
  virtual ~OfflineOperationRelay() = default;
  // The acting user's name, the operation, and its argument text decoded; false when the
  // hand-over failed.
  virtual rt::Awaitable<bool> relay_operation(std::string user_name, OfflineOperation operation,
                                              std::string argument_text) = 0;
  // Whether the recipient's messages are kept by the relay's servers rather than here (a user
  // of a guild peer, kept by that peer). Never waits.
  virtual bool keeps_recipient(std::string_view /*recipient*/) const { return false; }
  // A write for such a recipient, handed to the server that keeps it; false when it could not be
  // handed over now. Never waits.
  virtual bool hand_over_write(std::string_view /*sender*/, std::string_view /*recipient*/,
                               std::string_view /*text*/) {
    return false;
  }
};

// Where a relay is installed; empty until its owner installs one.
using OfflineRelaySlot = rt::Mutex<std::shared_ptr<OfflineOperationRelay>>;

// What the operations act on; shared, read-only, by every execution.
struct OfflineMessageServices {
  std::optional<db::MainDatabase> database;  // none: no offline-message store
  std::shared_ptr<session_registry::SessionRegistry> registry;
  offline_messages::OfflineMessageLimits limits;
  // The per-sender hourly count, one for the whole server.
  std::shared_ptr<offline_messages::OfflineSenderRate> senders =
      std::make_shared<offline_messages::OfflineSenderRate>();
  std::shared_ptr<OfflineRelaySlot> relay;       // the guild's; none or empty: nothing is relayed
  std::shared_ptr<OfflineRelaySlot> link_relay;  // the linked servers'; none or empty: likewise
  // The logins still delivering their users' unread messages; the login pipeline marks its
  // session here, and the listing, delete and clear of a marked session wait for it.
  std::shared_ptr<offline_messages::PendingLoginDeliveries> login_deliveries =
      std::make_shared<offline_messages::PendingLoginDeliveries>();
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::size_t max_payload = 0;
  // Where diagnostic lines go (without their line end); standard error when empty.
  std::function<void(std::string_view)> write_line;
};

using SharedOfflineServices = std::shared_ptr<const OfflineMessageServices>;

// One write to MsgServ: by the "write" verb, message 10502, or a private message to a user who
// is not online.
struct MsgServWrite {
  std::string sender;     // the writer's user name
  std::string recipient;  // the recipient's name as typed
  std::string text;       // the message
  // What the relay carries: "<recipient> <text>" in the writer's encoding.
  protocol::Bytes relay_payload;
  bool utf8 = false;  // the writer's text mode
  // False for a message a guild peer's user left here: it stays in this server's store, since
  // the linked servers and the other peers do not know its sender.
  bool relayed = true;
};

// Stores the message for the recipient (any name: the recipient is not checked), relays the
// write, and answers the writer with "Message stored." from MsgServ. A cap that refuses the
// message answers with the refusal notice instead and stores and relays nothing. A message for
// a user of a guild peer goes to that peer alone (it is neither stored nor relayed here), under
// the same sender cap; when the peer cannot take it now it is stored here as any other. No
// store, a store failure, or a text the writer cannot be sent: no frames.
rt::Awaitable<FrameList> write_msgserv_message(SharedOfflineServices services, MsgServWrite write);

// The unread messages the user read here (delivered at its login, or listed), which are marked
// read here, deleted from the copies the linked servers keep: each goes out as the delete the
// user's own 10503 of it sends. The link messages know no "read", and a copy left unread
// elsewhere would reach the user a second time at its next login there. Failures are logged and
// change nothing here.
rt::Awaitable<void> relay_read_messages(SharedOfflineServices services, std::string user_name,
                                        std::vector<msgserv_store::OfflineMessage> read);

// What an operation needs of the acting session.
struct OfflineActor {
  session_registry::SessionHandle session;
  bool utf8 = false;
};

// The MsgServ listing of the acting user's mailbox in a mode (notices or private messages from
// the senders); listed unread messages are marked read and relayed as relay_read_messages does.
// Session gone or no store: no frames.
// This, the delete and the clear start once the login's delivery to the session has ended.
rt::Awaitable<FrameList> list_offline_messages_of(SharedOfflineServices services, OfflineActor actor,
                                                  offline_messages::OfflineReadMode mode);

// "<user> <message>": stores the message (write_msgserv_message) with the acting user as the
// writer; fewer than two arguments answer "wrong number of arguments".
rt::Awaitable<FrameList> write_offline_message(SharedOfflineServices services, OfflineActor actor,
                                               protocol::Bytes arguments);
// "<date> <time> <sender> <message>": deletes the oldest matching message of the acting user.
rt::Awaitable<FrameList> delete_offline_message(SharedOfflineServices services, OfflineActor actor,
                                                protocol::Bytes arguments);
// Deletes every message of the acting user.
rt::Awaitable<FrameList> clear_offline_messages(SharedOfflineServices services, OfflineActor actor,
                                                protocol::Bytes arguments);

// Command kind 75: the client message's type selects the operation (10500 list all, 10501 the
// unread ones as private messages, 10502 write, 10503 delete one, 10504 clear); any other type
// answers nothing.
rt::Awaitable<FrameList> run_offline_message_command(SharedOfflineServices services, std::uint16_t message_type,
                                                     protocol::Bytes payload, OfflineActor actor);

}  // namespace korvane::offline_messages
