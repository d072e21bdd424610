#pragma once
// The MsgServ offline messages as a service: storing a message with its local time stamps,
// listing a recipient's messages in the three read modes, and handing the unread ones to a user
// who just logged in. Blocking (each store call opens its own connection): callers run these on
// the blocking pool. Bounded throughout: unread rows per recipient and messages per sender and
// hour are capped, listings read at most `max_listed` rows, and the login delivery offers the
// unread rows in batches that fit the session's egress budget and marks read only what the
// queue accepted.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "storage/offline_messages/offline_message_store.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/notify.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::offline_messages {

struct OfflineMessageLimits {
  std::uint32_t max_unread_per_recipient = 100;
  std::uint32_t max_per_sender_per_hour = 30;
  std::uint32_t max_listed = 200;
  std::uint32_t login_batch_frames = 20;  // at most this many frames per queue entry at login
};

// Messages stored per sender (under the name fold) within an hour of the sender's first one.
class OfflineSenderRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kWindow{1};

  // Counts one message and answers true while the sender is under `limit` in its window.
  bool admit(std::string_view sender, std::uint32_t limit, Clock::time_point now = Clock::now());

 private:
  struct Window {
    Clock::time_point start;
    std::uint32_t count = 0;
  };
  std::mutex mutex_;  // guards senders_
  std::unordered_map<std::string, Window> senders_;
};

enum class OfflineStoreOutcome : std::uint8_t {
  Stored,
  RecipientFull,  // the recipient already has max_unread_per_recipient unread messages
  SenderLimit,    // the sender stored max_per_sender_per_hour messages within the hour
  Failed,         // the store failed; "KORVANE_MSGSERV_DEGRADED write" was written
};

// The text of MsgServ's answer to a write: "Message stored." when stored, the refusal notice when
// a cap refused it; none after a store failure (the command answers as for any failed command).
std::optional<std::string> offline_store_reply_text(OfflineStoreOutcome outcome, protocol_text::ProtocolLocale locale);

enum class OfflineReadMode : std::uint8_t { Read = 0, ReadNew = 1, ReadNewAsMessages = 2 };

// (date, time) of a Unix time in the server's time zone: "YYYY/MM/DD" and "HH:MM:SS"; the seconds
// in decimal and an empty time when the conversion fails.
std::pair<std::string, std::string> offline_message_stamps(std::time_t unix_seconds);

OfflineStoreOutcome store_offline_message(const db::MainDatabase& database, const OfflineMessageLimits& limits,
                                          OfflineSenderRate& senders, std::string_view sender,
                                          std::string_view recipient, std::string_view body,
                                          std::ostream& diagnostics);

// What the listing and the login delivery need of the recipient's session.
struct OfflineRecipient {
  std::string user_name;
  bool utf8 = false;
  std::size_t max_payload = 0;
};

// 205 from the row's sender with the delivery line; none when the text or the sender's name
// cannot be encoded for the recipient or the frame does not fit.
std::optional<protocol::Bytes> build_offline_delivery_frame(protocol_text::ProtocolLocale locale,
                                                            const msgserv_store::OfflineMessage& row,
                                                            const OfflineRecipient& recipient);

// The frames of the recipient's messages in the mode, newest first; the unread rows that gave a
// frame are marked read before the frames are returned, and given in `read_now` when asked. No
// database: empty, with the "no-database" line.
std::vector<protocol::Bytes> send_offline_message_list(const db::MainDatabase* database,
                                                       const OfflineMessageLimits& limits,
                                                       const OfflineRecipient& recipient,
                                                       const protocol::NoticeTarget& notice_sender,
                                                       OfflineReadMode mode, protocol_text::ProtocolLocale locale,
                                                       std::ostream& diagnostics,
                                                       std::vector<msgserv_store::OfflineMessage>* read_now = nullptr);

// Offers the recipient's unread messages (newest first) to its egress in batches, stopping at the
// first batch the queue refuses; marks read exactly the rows of accepted batches. Answers how
// many messages were queued, and gives their rows in `delivered` when asked. Nothing when switched
// off or without a database. Reads the store's snapshot of the unread recipients again at its end
// when a change made it stale.
std::size_t deliver_offline_messages_at_login(const db::MainDatabase* database, bool enabled,
                                              const OfflineMessageLimits& limits, const OfflineRecipient& recipient,
                                              const session_registry::UserEgress& egress,
                                              protocol_text::ProtocolLocale locale, std::ostream& diagnostics,
                                              std::vector<msgserv_store::OfflineMessage>* delivered = nullptr);

// Whether the login delivery could find a message for the user: false only when the store's
// snapshot of the unread recipients is current and does not hold the name, so the delivery can
// be skipped without a blocking job. Never blocks.
bool login_delivery_may_find_messages(const db::MainDatabase& database, std::string_view user_name);

// The sessions whose login is still handing them their unread messages. The delivery runs after
// the login's acknowledgement, so the session may already take its next command meanwhile: a
// listing, delete or clear of such a session first waits for the delivery to end, so that what
// the login delivered lists as read and is never delivered a second time.
class PendingLoginDeliveries {
 public:
  PendingLoginDeliveries() = default;
  PendingLoginDeliveries(const PendingLoginDeliveries&) = delete;
  PendingLoginDeliveries& operator=(const PendingLoginDeliveries&) = delete;

  // Marks the session's delivery as pending until the mark is dropped. The login takes it before
  // its acknowledgement goes out.
  class Mark {
   public:
    Mark(PendingLoginDeliveries& deliveries, session_registry::SessionHandle session);
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
    ~Mark();

   private:
    PendingLoginDeliveries& deliveries_;
    session_registry::SessionHandle session_;
  };

  // Ends once no delivery of the session is pending (at once when none is).
  rt::Awaitable<void> wait_until_delivered(session_registry::SessionHandle session) const;

 private:
  bool pending(const session_registry::SessionHandle& session) const;

  mutable std::mutex mutex_;  // guards sessions_
  std::unordered_set<session_registry::SessionHandle, session_registry::SessionHandleHash> sessions_;
  rt::Notify delivered_;
};

}  // namespace korvane::offline_messages
