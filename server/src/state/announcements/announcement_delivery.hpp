#pragma once
// Announcement delivery bookkeeping: decides which online recipients are due for the periodic
// announcement and records their deliveries in announcement_delivery, in one transaction. The
// periodic announcement task calls it on the blocking pool; saving new settings empties the table.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::announcements {

// A recipient as the caller counts it: deliveries are counted under `subject_key`, and
// `recipient` is handed back when the subject is due.
struct AnnouncementSubject {
  std::string subject_key;
  std::string recipient;
};

// The recipients of the subjects that are due now, in list order, with their deliveries
// recorded. A subject is due when it has no row yet (whatever the maximum), or when it has been
// sent fewer than `max_deliveries` times and at least `interval_days` days have passed since the
// last time. Nothing is recorded and the list is empty when the stored announcement is off, has
// an empty body or another revision than `revision`; a revision above the signed 64-bit range
// is InvalidSchema. Any failure records nothing.
[[nodiscard]] std::expected<std::vector<std::string>, db::StoreError> claim_announcement_deliveries(
    const db::MainDatabase& database, std::span<const AnnouncementSubject> subjects,
    std::uint32_t max_deliveries, std::uint16_t interval_days, std::int64_t now,
    std::uint64_t revision);

}  // namespace korvane::announcements
