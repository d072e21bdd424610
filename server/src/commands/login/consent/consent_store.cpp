#include "commands/login/consent/consent_store.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <span>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "commands/login/consent/policy_rows.hpp"
#include "name_key.hpp"
#include "unicode_fold.hpp"
#include "utf8.hpp"

namespace korvane::login_consent {
namespace {

constexpr std::string_view kApprove =
    "INSERT INTO login_consent (subject_key, approved_at, mistyped, banned_until) VALUES (?1, ?2, 0, NULL) "
    "ON CONFLICT(subject_key) DO UPDATE SET approved_at = ?2, mistyped = 0, banned_until = NULL";
constexpr std::string_view kCountMistypeWithBan =
    "INSERT INTO login_consent (subject_key, approved_at, mistyped, banned_until) VALUES (?1, NULL, ?2, ?3) "
    "ON CONFLICT(subject_key) DO UPDATE SET mistyped = ?2, banned_until = ?3";
constexpr std::string_view kCountMistype =
    "INSERT INTO login_consent (subject_key, approved_at, mistyped, banned_until) VALUES (?1, NULL, ?2, NULL) "
    "ON CONFLICT(subject_key) DO UPDATE SET mistyped = ?2, banned_until = NULL";
constexpr std::string_view kRevoke =
    "UPDATE login_consent SET approved_at = NULL WHERE subject_key = ?1 AND approved_at IS NOT NULL";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

// Half-width katakana U+FF66 .. U+FF9D as full-width katakana.
constexpr std::array<char32_t, 0xFF9E - 0xFF66> kFullWidthKana = {
    0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2,
    0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9,
    0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE,
    0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6,
    0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3};

// The voiced (U+FF9E) or semi-voiced (U+FF9F) form of a full-width kana, or 0 when none exists.
char32_t marked_kana(char32_t kana, char32_t mark) {
  const bool ha_row = kana == 0x30CF || kana == 0x30D2 || kana == 0x30D5 || kana == 0x30D8 || kana == 0x30DB;
  if (mark == 0xFF9F) return ha_row ? kana + 2 : 0;
  if (ha_row) return kana + 1;
  if (kana >= 0x30AB && kana <= 0x30C2 && (kana - 0x30AB) % 2 == 0) return kana + 1;  // カ .. チ
  if (kana == 0x30C4 || kana == 0x30C6 || kana == 0x30C8) return kana + 1;           // ツ テ ト
  if (kana == 0x30A6) return 0x30F4;                                                   // ウ
  if (kana == 0x30EF) return 0x30F7;                                                   // ワ
  if (kana == 0x30F2) return 0x30FA;                                                   // ヲ
  return 0;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int32_t cp = encoding::next_code_point(text, pos);
    points.push_back(cp < 0 ? 0xFFFD : static_cast<char32_t>(cp));
  }
  return points;
}

void notify(const ConsentStore& store, std::string_view user_name) {
  if (store.observer) store.observer(user_name);
}

}  // namespace

std::string consent_subject_key(std::string_view user_name) { return encoding::lowercase_chars(user_name); }

std::int64_t consent_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string normalize_consent_phrase(std::string_view text) {
  const std::vector<char32_t> points = code_points(text);
  std::string folded;
  for (std::size_t i = 0; i < points.size(); ++i) {
    char32_t cp = points[i];
    if (cp >= 0xFF01 && cp <= 0xFF5E) {
      cp -= 0xFEE0;
    } else if (cp == 0x3000) {
      cp = U' ';
    } else if (cp >= 0xFF66 && cp <= 0xFF9D) {
      cp = kFullWidthKana[cp - 0xFF66];
      if (i + 1 < points.size() && (points[i + 1] == 0xFF9E || points[i + 1] == 0xFF9F)) {
        if (const char32_t marked = marked_kana(cp, points[i + 1]); marked != 0) {
          cp = marked;
          ++i;
        }
      }
    } else if (cp == 0xFF9E) {
      cp = 0x309B;
    } else if (cp == 0xFF9F) {
      cp = 0x309C;
    }
    encoding::append_utf8(folded, cp);
  }
  return std::string(encoding::trim_unicode_space(encoding::lowercase_full(folded)));
}

std::expected<ConsentState, db::StoreError> load_login_consent_state(const ConsentStore& store,
                                                                     const ConsentSettings& settings,
                                                                     std::string_view user_name, std::int64_t now) {
  if (!settings.enabled) return ConsentState::NotRequired;
  const std::string key = consent_subject_key(user_name);
  return db::with_reader(store.database, [&](db::Connection& connection) -> std::expected<ConsentState, db::StoreError> {
    auto statement = connection.statement(kReadConsentStateRow);
    if (!statement) return std::unexpected(db::StoreError(std::move(statement.error())));
    auto row = read_consent_state_row(connection, statement->get(), key);
    if (!row) {
      if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return ConsentState::Required;
      return std::unexpected(db::StoreError(std::move(row.error())));
    }
    if (row->banned_until && now < *row->banned_until) return ConsentState::Banned;
    const std::int64_t retention = static_cast<std::int64_t>(settings.retention_days) * 86400;
    if (row->approved_at && now < saturating_add(*row->approved_at, retention)) return ConsentState::Approved;
    return ConsentState::Required;
  });
}

std::expected<ConsentReplyOutcome, db::StoreError> record_consent_reply_in_store(
    const ConsentStore& store, const ConsentSettings& settings, std::string_view user_name, std::string_view reply,
    std::int64_t now) {
  if (!settings.enabled) return ConsentReplyOutcome::Disabled;
  const std::string key = consent_subject_key(user_name);
  const bool accepted = normalize_consent_phrase(settings.accept_phrase) == normalize_consent_phrase(reply);
  auto outcome = db::run_in_transaction(
      store.database, db::Access::Write,
      [&](db::Connection& connection) -> std::expected<ConsentReplyOutcome, db::StoreError> {
        if (accepted) {
          auto approved = db::execute_statement(connection, kApprove, {blob_of(key), now});
          if (!approved) return std::unexpected(db::StoreError(std::move(approved.error())));
          return ConsentReplyOutcome::Accepted;
        }
        auto statement = connection.statement(kReadConsentMistypeCount);
        if (!statement) return std::unexpected(db::StoreError(std::move(statement.error())));
        auto count = read_consent_mistype_count(connection, statement->get(), key);
        std::int64_t previous = 0;
        if (count) {
          previous = *count;
        } else if (count.error().kind != db::SqliteErrorKind::QueryReturnedNoRows) {
          return std::unexpected(db::StoreError(std::move(count.error())));
        }
        const std::int64_t mistyped = saturating_add(previous, 1);
        const bool banned = settings.mistype_ban_enabled && mistyped >= settings.mistype_ban_attempts;
        auto written =
            banned ? db::execute_statement(connection, kCountMistypeWithBan,
                                           {blob_of(key), mistyped,
                                            saturating_add(now, static_cast<std::int64_t>(settings.mistype_ban_hours) * 3600)})
                   : db::execute_statement(connection, kCountMistype, {blob_of(key), mistyped});
        if (!written) return std::unexpected(db::StoreError(std::move(written.error())));
        return banned ? ConsentReplyOutcome::Banned : ConsentReplyOutcome::Mistyped;
      });
  if (outcome && (*outcome == ConsentReplyOutcome::Accepted || *outcome == ConsentReplyOutcome::Banned)) {
    notify(store, user_name);
  }
  return outcome;
}

std::expected<bool, db::StoreError> revoke_login_consent(const ConsentStore& store, std::string_view user_name) {
  const std::string key = consent_subject_key(user_name);
  auto changed = [&]() -> std::expected<std::int64_t, db::StoreError> {
    auto connection = store.database.writer();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto rows = db::execute_statement(*connection, kRevoke, {blob_of(key)});
    if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
    return *rows;
  }();
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (*changed == 0) return false;
  notify(store, user_name);
  return true;
}

bool read_consent_state_logged(const ConsentStore* store, const ConsentSettings& settings,
                               std::string_view user_name, std::ostream& diagnostics) {
  if (store == nullptr) return false;
  auto state = load_login_consent_state(*store, settings, user_name, consent_now());
  if (!state) {
    diagnostics << kConsentStateUnreadableLine << '\n';
    return false;
  }
  return (static_cast<std::uint8_t>(*state) & 1U) != 0;
}

std::function<bool()> read_consent_state_task(std::shared_ptr<const ConsentStore> store, ConsentSettings settings,
                                              std::string user_name, std::ostream& diagnostics) {
  return [store = std::move(store), settings = std::move(settings), user_name = std::move(user_name),
          &diagnostics] { return read_consent_state_logged(store.get(), settings, user_name, diagnostics); };
}

std::optional<ConsentState> consent_state_for_user(const ConsentStore& store, const ConsentSettings& settings,
                                                   std::string_view user_name) {
  auto state = load_login_consent_state(store, settings, user_name, consent_now());
  if (!state) return std::nullopt;
  return *state;
}

void record_consent_reply(const ConsentStore* store, const ConsentSettings& settings,
                          std::string_view consent_reply_name, std::string_view sender_name,
                          std::string_view target, std::string_view text, std::int64_t now,
                          std::ostream& diagnostics) {
  if (store == nullptr || !settings.enabled) return;
  if (encoding::lowercase_chars(target) != encoding::lowercase_chars(consent_reply_name)) return;
  if (!record_consent_reply_in_store(*store, settings, sender_name, text, now)) {
    diagnostics << kConsentReplyNotRecordedLine << '\n';
  }
}

}  // namespace korvane::login_consent
