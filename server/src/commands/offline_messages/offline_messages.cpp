#include "commands/offline_messages/offline_messages.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "messages/channels/channel_public.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::offline_messages {
namespace {

using msgserv_store::OfflineMessage;
using protocol_text::Key;

// Past this many tracked senders, an admission first drops the windows that have ended.
constexpr std::size_t kSenderSweepThreshold = 4096;

std::optional<std::string> render_row_line(protocol_text::ProtocolLocale locale, const OfflineMessage& row,
                                           OfflineReadMode mode) {
  if (mode == OfflineReadMode::Read) {
    const std::string status(protocol_text::lookup_protocol_text(
        row.unread ? Key::MSGSERV_STATUS_UNREAD : Key::MSGSERV_STATUS_READ, locale));
    return protocol_text::render_protocol_text(Key::MSGSERV_READ_LINE, locale,
                                               {{"status", status},
                                                {"date", row.stamp_date},
                                                {"time", row.stamp_time},
                                                {"sender", row.sender},
                                                {"body", row.body}});
  }
  return protocol_text::render_protocol_text(
      Key::MSGSERV_READ_NEW_LINE, locale,
      {{"date", row.stamp_date}, {"time", row.stamp_time}, {"sender", row.sender}, {"body", row.body}});
}

void mark_read(const db::MainDatabase& database, const std::vector<std::int64_t>& ids, std::string_view what,
               std::ostream& diagnostics) {
  if (!msgserv_store::mark_offline_messages_read(database, ids)) {
    diagnostics << "KORVANE_MSGSERV_DEGRADED " << what << '\n';
  }
}

}  // namespace

bool OfflineSenderRate::admit(std::string_view sender, std::uint32_t limit, Clock::time_point now) {
  const std::string key = encoding::lowercase_chars(sender);
  std::lock_guard lock(mutex_);
  if (senders_.size() >= kSenderSweepThreshold) {
    std::erase_if(senders_, [&](const auto& entry) { return now - entry.second.start >= kWindow; });
  }
  Window& window = senders_[key];
  if (window.count == 0 || now - window.start >= kWindow) window = Window{now, 0};
  if (window.count >= limit) return false;
  ++window.count;
  return true;
}

std::pair<std::string, std::string> offline_message_stamps(std::time_t unix_seconds) {
  std::tm local{};
  if (localtime_r(&unix_seconds, &local) == nullptr || local.tm_year + 1900 < 0 || local.tm_year + 1900 > 9999) {
    return {fmt::format("{}", unix_seconds), std::string()};
  }
  return {fmt::format("{:04}/{:02}/{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
          fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec)};
}

std::optional<std::string> offline_store_reply_text(OfflineStoreOutcome outcome, protocol_text::ProtocolLocale locale) {
  switch (outcome) {
    case OfflineStoreOutcome::Stored:
      return std::string(protocol_text::lookup_protocol_text(protocol_text::Key::MSGSERV_WRITE_NOTICE, locale));
    case OfflineStoreOutcome::RecipientFull:
    case OfflineStoreOutcome::SenderLimit:
      return std::string(protocol_text::lookup_protocol_text(protocol_text::Key::MSGSERV_STORE_REFUSED, locale));
    case OfflineStoreOutcome::Failed:
      break;
  }
  return std::nullopt;
}

OfflineStoreOutcome store_offline_message(const db::MainDatabase& database, const OfflineMessageLimits& limits,
                                          OfflineSenderRate& senders, std::string_view sender,
                                          std::string_view recipient, std::string_view body,
                                          std::ostream& diagnostics) {
  if (!senders.admit(sender, limits.max_per_sender_per_hour)) return OfflineStoreOutcome::SenderLimit;
  const std::time_t now = std::time(nullptr);
  const auto [date, time] = offline_message_stamps(now == static_cast<std::time_t>(-1) ? 0 : now);
  auto stored = msgserv_store::insert_offline_message(database, recipient, sender, date, time, body,
                                                      limits.max_unread_per_recipient);
  if (!stored) {
    diagnostics << "KORVANE_MSGSERV_DEGRADED write\n";
    return OfflineStoreOutcome::Failed;
  }
  return *stored ? OfflineStoreOutcome::Stored : OfflineStoreOutcome::RecipientFull;
}

std::optional<protocol::Bytes> build_offline_delivery_frame(protocol_text::ProtocolLocale locale,
                                                            const OfflineMessage& row,
                                                            const OfflineRecipient& recipient) {
  const std::string line = protocol_text::render_protocol_text(
      Key::MSGSERV_DELIVERY_LINE, locale, {{"date", row.stamp_date}, {"time", row.stamp_time}, {"body", row.body}});
  const auto text = protocol::encode_client_text_owned(line, recipient.utf8);
  const auto sender = protocol::encode_client_text_owned(row.sender, recipient.utf8);
  if (!text || !sender) return std::nullopt;
  auto frame = protocol::encode_private_message(*sender, *text, recipient.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::vector<protocol::Bytes> send_offline_message_list(const db::MainDatabase* database,
                                                       const OfflineMessageLimits& limits,
                                                       const OfflineRecipient& recipient,
                                                       const protocol::NoticeTarget& notice_sender,
                                                       OfflineReadMode mode, protocol_text::ProtocolLocale locale,
                                                       std::ostream& diagnostics,
                                                       std::vector<OfflineMessage>* read_now) {
  if (database == nullptr) {
    diagnostics << "KORVANE_MSGSERV_DEGRADED no-database\n";
    return {};
  }
  auto rows = msgserv_store::list_offline_messages(*database, recipient.user_name, mode != OfflineReadMode::Read,
                                                   limits.max_listed);
  if (!rows) {
    diagnostics << "KORVANE_MSGSERV_DEGRADED list\n";
    return {};
  }
  std::vector<protocol::Bytes> frames;
  std::vector<std::int64_t> delivered_unread;
  const protocol::NoticeRecipient notice_recipient{recipient.max_payload, recipient.utf8};
  for (const OfflineMessage& row : *rows) {
    std::optional<protocol::Bytes> frame;
    if (mode == OfflineReadMode::ReadNewAsMessages) {
      frame = build_offline_delivery_frame(locale, row, recipient);
    } else if (auto line = render_row_line(locale, row, mode)) {
      if (auto text = protocol::encode_client_text_owned(*line, recipient.utf8)) {
        frame = protocol::build_notice_frame(notice_recipient, notice_sender, *text);
      }
    }
    if (!frame) continue;
    frames.push_back(std::move(*frame));
    if (!row.unread) continue;
    delivered_unread.push_back(row.id);
    if (read_now) read_now->push_back(row);
  }
  mark_read(*database, delivered_unread, "mark-read", diagnostics);
  return frames;
}

std::size_t deliver_offline_messages_at_login(const db::MainDatabase* database, bool enabled,
                                              const OfflineMessageLimits& limits, const OfflineRecipient& recipient,
                                              const session_registry::UserEgress& egress,
                                              protocol_text::ProtocolLocale locale, std::ostream& diagnostics,
                                              std::vector<OfflineMessage>* delivered) {
  if (!enabled || database == nullptr) return 0;
  auto rows = msgserv_store::list_offline_messages(*database, recipient.user_name, true,
                                                   limits.max_unread_per_recipient);
  if (!rows) {
    diagnostics << "KORVANE_MSGSERV_DEGRADED login-list\n";
    return 0;
  }
  // A batch takes at most a quarter of the byte budget, so it still enters a queue that holds
  // the login replies; the console session has no budget and takes the frame count alone.
  const std::uint64_t batch_bytes = egress.byte_budget ? std::max<std::uint64_t>(egress.byte_budget->limit / 4, 1)
                                                       : std::numeric_limits<std::uint64_t>::max();
  const std::size_t batch_frames = std::max<std::uint32_t>(limits.login_batch_frames, 1);

  std::vector<std::int64_t> queued;
  std::vector<protocol::Bytes> batch;
  std::vector<std::int64_t> batch_ids;
  std::vector<std::size_t> batch_rows;  // the batch's places in `rows`
  std::vector<std::size_t> queued_rows;
  std::uint64_t batch_charge = 0;
  bool refused = false;
  const auto offer = [&] {
    if (batch.empty() || refused) return;
    if (try_send_user_egress(egress, session_registry::EgressMessage::plain_frames(std::move(batch)))) {
      queued.insert(queued.end(), batch_ids.begin(), batch_ids.end());
      queued_rows.insert(queued_rows.end(), batch_rows.begin(), batch_rows.end());
    } else {
      refused = true;
    }
    batch = {};
    batch_ids.clear();
    batch_rows.clear();
    batch_charge = 0;
  };
  for (std::size_t place = 0; place < rows->size(); ++place) {
    const OfflineMessage& row = (*rows)[place];
    auto frame = build_offline_delivery_frame(locale, row, recipient);
    if (!frame) continue;
    const std::uint64_t charge = 32 + frame->size();
    if (!batch.empty() && (batch.size() >= batch_frames || batch_charge + charge > batch_bytes)) offer();
    if (refused) break;
    batch_charge += charge;
    batch.push_back(std::move(*frame));
    batch_ids.push_back(row.id);
    batch_rows.push_back(place);
  }
  offer();
  mark_read(*database, queued, "login-mark-read", diagnostics);
  // After the marks, so that the next logins decide from memory; a failed read leaves the
  // snapshot stale and them on this path.
  (void)msgserv_store::refresh_unread_recipients(*database);
  if (delivered) {
    for (const std::size_t place : queued_rows) delivered->push_back(std::move((*rows)[place]));
  }
  return queued.size();
}

bool login_delivery_may_find_messages(const db::MainDatabase& database, std::string_view user_name) {
  return msgserv_store::has_unread_in_memory(database, user_name) != std::optional<bool>(false);
}

PendingLoginDeliveries::Mark::Mark(PendingLoginDeliveries& deliveries, session_registry::SessionHandle session)
    : deliveries_(deliveries), session_(session) {
  std::lock_guard lock(deliveries_.mutex_);
  deliveries_.sessions_.insert(session_);
}

PendingLoginDeliveries::Mark::~Mark() {
  {
    std::lock_guard lock(deliveries_.mutex_);
    deliveries_.sessions_.erase(session_);
  }
  deliveries_.delivered_.notify_waiters();
}

bool PendingLoginDeliveries::pending(const session_registry::SessionHandle& session) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(session);
}

rt::Awaitable<void> PendingLoginDeliveries::wait_until_delivered(session_registry::SessionHandle session) const {
  while (true) {
    // Registered before the check, so an end between the check and the wait is not missed.
    auto delivered = delivered_.notified();
    if (!pending(session)) co_return;
    co_await rt::wait(std::move(delivered));
  }
}

}  // namespace korvane::offline_messages
