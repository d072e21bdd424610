#include "state/announcements/announcement_delivery.hpp"

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::announcements {

namespace {

constexpr std::string_view kIsAnnouncementCurrent =
    "SELECT COALESCE(json_extract(json_value, '$.announcementEnabled'), 0) = 1 AND "
    "COALESCE(json_extract(json_value, '$.announcementBody'), '') <> '' AND "
    "COALESCE(json_extract(json_value, '$.announcementRevision'), 1) = ?1 FROM app_settings "
    "WHERE section = 'open_nap_runtime'";
constexpr std::string_view kReadDelivery =
    "SELECT sent_count, last_sent_at FROM announcement_delivery WHERE subject_key = ?1";
constexpr std::string_view kRecordDelivery =
    "INSERT INTO announcement_delivery (subject_key, sent_count, last_sent_at) VALUES (?1, 1, ?2) "
    "ON CONFLICT(subject_key) DO UPDATE SET sent_count = sent_count + 1, last_sent_at = "
    "excluded.last_sent_at";

constexpr std::int64_t kSecondsPerDay = 86400;

struct Delivery {
  std::int64_t sent_count = 0;
  std::int64_t last_sent_at = 0;
};

[[nodiscard]] std::expected<Delivery, db::SqliteError> read_delivery(const db::Row& row) {
  auto sent = row.integer(0);
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto last = row.integer(1);
  if (!last) return std::unexpected(std::move(last.error()));
  return Delivery{*sent, *last};
}

std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool is_due(const std::optional<Delivery>& delivery, std::uint32_t max_deliveries,
            std::uint16_t interval_days, std::int64_t now) {
  if (!delivery) return true;
  return delivery->sent_count < static_cast<std::int64_t>(max_deliveries) &&
         saturating_difference(now, delivery->last_sent_at) >=
             static_cast<std::int64_t>(interval_days) * kSecondsPerDay;
}

}  // namespace

std::expected<std::vector<std::string>, db::StoreError> claim_announcement_deliveries(
    const db::MainDatabase& database, std::span<const AnnouncementSubject> subjects,
    std::uint32_t max_deliveries, std::uint16_t interval_days, std::int64_t now,
    std::uint64_t revision) {
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  if (revision > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(db::invalid_schema());
  }
  // A missing runtime section fails here as Storage (no row).
  auto current = db::query_single_row(*connection, kIsAnnouncementCurrent,
                                      {db::SqlValue(static_cast<std::int64_t>(revision))},
                                      db::read_boolean_column);
  if (!current) return std::unexpected(db::StoreError(std::move(current.error())));

  std::vector<std::string> due;
  if (*current) {
    for (const AnnouncementSubject& subject : subjects) {
      auto delivery = db::absent_when_no_row(
          db::query_single_row(*connection, kReadDelivery, {subject.subject_key}, read_delivery));
      if (!delivery) return std::unexpected(std::move(delivery.error()));
      if (!is_due(*delivery, max_deliveries, interval_days, now)) continue;
      auto recorded =
          db::execute_statement(*connection, kRecordDelivery, {subject.subject_key, now});
      if (!recorded) return std::unexpected(db::StoreError(std::move(recorded.error())));
      due.push_back(subject.recipient);
    }
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return due;
}

}  // namespace korvane::announcements
