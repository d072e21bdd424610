#pragma once
// The password reissue: a temporary password for a registered account, valid for 15 minutes,
// mailed to the account's recovery address. The pending row is committed before the mail goes
// out and withdrawn again when the mail is not accepted, so a mailed password is always one the
// server holds. Blocking (Argon2id, SQLite, SMTP); the reissue route runs it on the blocking
// pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text/key.hpp"
#include "secret.hpp"
#include "settings/smtp/mail_transport.hpp"
#include "storage/accounts/credentials/generated_password_settings.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_password_recovery {

// The alphabet of generated passwords: no l, o, I, O, 0 or 1.
inline constexpr std::string_view kTemporaryPasswordAlphabet = accounts::kPasswordAlphabet;
inline constexpr std::size_t kTemporaryPasswordLength = 12;
inline constexpr std::int64_t kReissueValiditySeconds = 900;
inline constexpr std::uint64_t kReissueValidityMinutes = 15;
// Accounts above this level are never reissued.
inline constexpr std::uint8_t kReissueLevelLimit = 4;

enum class ReissueOutcome : std::uint8_t {
  Issued,
  UnknownTarget,
  NotPermitted,
  NoAddress,
  SmtpUnconfigured,
  SendFailed,
  NotCommitted,
};
// "issued", "unknown_target", "not_permitted", "no_address", "smtp_unconfigured",
// "send_failed", "not_committed".
std::string_view reissue_outcome_word(ReissueOutcome outcome);
// 200, 404, 403, 409, 409, 502, 502.
int reissue_outcome_status(ReissueOutcome outcome);

// One random byte, or none when the source fails.
using RandomByte = std::function<std::optional<std::uint8_t>()>;
// The operating system's secure source.
std::optional<std::uint8_t> secure_random_byte();

// Twelve characters of the alphabet: a byte below 224 picks byte mod 56, any other byte is
// drawn again. None when the source fails.
std::optional<protocol::SecretBytes> generate_temporary_password(const RandomByte& random = secure_random_byte);

// The random source failed: nothing was stored or sent.
struct ReissueAborted {};

struct ReissueRequest {
  db::MainDatabase database;
  std::shared_ptr<smtp_settings_store::MailTransport> transport;
  std::string actor;
  std::string name_key;  // lowercase_chars of the user name
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::JaJp;
  std::int64_t now = 0;  // Unix seconds
  RandomByte random = secure_random_byte;
};

// In order, stopping at the first outcome: the present account (UnknownTarget), its level
// (NotPermitted above 4), its recovery address (NoAddress), the SMTP settings with their
// password and both mailboxes (SmtpUnconfigured), the hash and the pending row stored for the
// address just read (NotCommitted), the mail (SendFailed, the row withdrawn), Issued.
[[nodiscard]] std::expected<ReissueOutcome, ReissueAborted> send_password_reissue(const ReissueRequest& request);

}  // namespace korvane::admin_password_recovery
