#include "admin/operations/password_recovery/password_reissue_worker.hpp"

#include <openssl/rand.h>

#include <array>
#include <limits>
#include <utility>

#include "base/security/password_hash.hpp"
#include "protocol/text/renderers/mail_renderers.hpp"
#include "settings/smtp/mail_address.hpp"
#include "settings/smtp/smtp_password.hpp"
#include "settings/smtp/smtp_settings.hpp"
#include "settings/smtp/smtp_test_task.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/credentials/password_reissue.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"

namespace korvane::admin_password_recovery {
namespace {

using smtp_settings_store::SmtpAuthMode;


std::int64_t saturating_expiry(std::int64_t now) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return now > kMax - kReissueValiditySeconds ? kMax : now + kReissueValiditySeconds;
}

// What the mail goes through and between which mailboxes; none when anything is missing.
struct MailRoute {
  smtp_settings_store::SmtpTransportSettings settings;
  std::optional<protocol::SecretBytes> password;
  std::string sender;
  std::string recipient;
};

std::optional<MailRoute> mail_route(const db::MainDatabase& database, std::string_view recovery_address) {
  auto stored = smtp_settings_store::load_smtp_settings(database);
  if (!stored) return std::nullopt;
  std::optional<protocol::SecretBytes> password;
  if (stored->auth_mode == SmtpAuthMode::UsernamePassword) {
    auto kept = smtp_settings_store::load_smtp_password(database);
    if (!kept || !*kept || (*kept)->empty()) return std::nullopt;
    password = std::move(**kept);
  }
  auto settings = smtp_settings_store::build_smtp_transport_settings(
      {stored->host, stored->port, stored->transport_security, stored->auth_mode, stored->username},
      password.has_value());
  if (!settings) return std::nullopt;
  auto sender = smtp_settings_store::validate_mail_address(stored->sender_address);
  auto recipient = smtp_settings_store::validate_mail_address(recovery_address);
  if (!sender || !recipient) return std::nullopt;
  return MailRoute{std::move(*settings), std::move(password), std::move(*sender), std::move(*recipient)};
}

}  // namespace

std::string_view reissue_outcome_word(ReissueOutcome outcome) {
  static constexpr std::array<std::string_view, 7> kWords = {
      "issued", "unknown_target", "not_permitted", "no_address", "smtp_unconfigured", "send_failed", "not_committed"};
  return kWords[static_cast<std::size_t>(outcome)];
}

int reissue_outcome_status(ReissueOutcome outcome) {
  static constexpr std::array<int, 7> kStatuses = {200, 404, 403, 409, 409, 502, 502};
  return kStatuses[static_cast<std::size_t>(outcome)];
}

std::optional<std::uint8_t> secure_random_byte() {
  unsigned char byte = 0;
  if (RAND_priv_bytes(&byte, 1) != 1) return std::nullopt;
  return byte;
}

std::optional<protocol::SecretBytes> generate_temporary_password(const RandomByte& random) {
  std::optional<protocol::SecretBytes> password;
  bool failed = false;
  password = protocol::SecretBytes::build(kTemporaryPasswordLength, [&](std::span<char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
      const auto byte = random();
      if (!byte) {
        failed = true;
        return;
      }
      // Bytes from 224 up are drawn again, so every character is equally likely.
      if (*byte >= accounts::kPasswordAlphabetBytes) continue;
      out[filled++] = kTemporaryPasswordAlphabet[*byte % kTemporaryPasswordAlphabet.size()];
    }
  });
  if (failed) return std::nullopt;
  return password;
}

std::expected<ReissueOutcome, ReissueAborted> send_password_reissue(const ReissueRequest& request) {
  const db::MainDatabase& database = request.database;
  auto user = accounts::find_registered_user_by_key(database, request.name_key);
  if (!user || !*user) return ReissueOutcome::UnknownTarget;
  if ((*user)->level > kReissueLevelLimit) return ReissueOutcome::NotPermitted;
  auto address = accounts::read_recovery_email(database, (*user)->id);
  if (!address || !*address) return ReissueOutcome::NoAddress;
  auto route = mail_route(database, **address);
  if (!route || !request.transport) return ReissueOutcome::SmtpUnconfigured;

  auto temporary = generate_temporary_password(request.random);
  if (!temporary) return std::unexpected(ReissueAborted{});
  auto hash = security::hash_password(*temporary);
  if (!hash) return ReissueOutcome::NotCommitted;
  // Stored only while the address read above is still the account's, byte for byte.
  auto stored = accounts::issue_password_reissue(database, (*user)->id, **address, *hash, request.now,
                                                 saturating_expiry(request.now), request.actor);
  if (!stored || !*stored) return ReissueOutcome::NotCommitted;

  smtp_settings_store::MailMessage message{
      .sender = route->sender,
      .recipient = route->recipient,
      .subject = protocol_text::render_password_reissue_mail_subject(request.locale),
      .body = {},
  };
  std::string body = protocol_text::render_password_reissue_mail_body(request.locale, temporary->expose().view(),
                                                                      kReissueValidityMinutes);
  message.body = protocol::SecretBytes::take_from(body);
  const auto sent = request.transport->send_message(route->settings, route->password, message);
  if (sent != smtp_settings_store::SmtpOutcome::Success) {
    // The row is withdrawn only while it still holds this password (a later reissue keeps its
    // own); a failed withdrawal leaves a password nobody was told, which expires.
    (void)accounts::withdraw_password_reissue(database, (*user)->id, *hash);
    return ReissueOutcome::SendFailed;
  }
  return ReissueOutcome::Issued;
}

}  // namespace korvane::admin_password_recovery
