// The password reissue's wall time (send_password_reissue: the account, its address, the SMTP
// settings, one Argon2id hash, the pending row and one mail through the real SMTP client)
// against the sum of one Argon2id hash and one SMTP round trip of the same mail to the same
// aiosmtpd sink, both measured in the same run, alternately. Goal: at most 1.3.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "admin/operations/password_recovery/password_reissue_worker.hpp"
#include "bench_support.hpp"
#include "network/smtp_mail/curl_mail_transport.hpp"
#include "base/security/password_hash.hpp"
#include "settings/smtp/smtp_settings.hpp"
#include "fakes/smtp_sink.hpp"
#include "storage/accounts/credentials/recovery_email.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "name_key.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20;

}  // namespace

int main() {
  if (!test_helpers::SmtpSink::available()) {
    std::printf("skipped: python3-aiosmtpd is not installed\n");
    return 0;
  }
  bench_support::ScratchDatabase scratch;
  const db::MainDatabase& database = scratch.database();
  (void)bench_support::store_member_accounts(database, 1, 0x41);
  const std::string name = bench_support::member_name(0);
  auto user = accounts::find_registered_user_by_key(database, encoding::lowercase_chars(name));
  if (!user || !*user) bench_support::fail("account");
  if (!accounts::save_recovery_email(database, (*user)->id, "member@example.org", "bench")) bench_support::fail("address");

  const auto folder = std::filesystem::temp_directory_path() / ("korvane-reissue-bench-" + std::to_string(::getpid()));
  test_helpers::SmtpSink sink(folder, "plain");
  if (!sink.ready()) bench_support::fail("sink");
  smtp_settings_store::SmtpSettingsUpdate update;
  update.host = "127.0.0.1";
  update.port = sink.port();
  update.transport_security = smtp_settings_store::SmtpTransportSecurity::None;
  update.auth_mode = smtp_settings_store::SmtpAuthMode::None;
  update.sender_address = "korvane@example.org";
  if (!smtp_settings_store::save_smtp_settings(database, update)) bench_support::fail("smtp settings");

  const auto transport = smtp_mail::curl_mail_transport();
  const smtp_settings_store::SmtpTransportSettings settings{"127.0.0.1", sink.port(),
                                                           smtp_settings_store::SmtpTransportSecurity::None,
                                                           smtp_settings_store::SmtpAuthMode::None, ""};
  std::vector<double> reissues, parts;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    auto issued = admin_password_recovery::send_password_reissue(
        {.database = database, .transport = transport, .actor = "bench", .name_key = encoding::lowercase_chars(name),
         .locale = protocol_text::ProtocolLocale::En, .now = 1'800'000'000 + round});
    const auto middle = Clock::now();
    if (!issued || *issued != admin_password_recovery::ReissueOutcome::Issued) bench_support::fail("reissue");

    auto hash = security::hash_password(std::string_view("abcdefghijkm"));
    if (!hash) bench_support::fail("hash");
    smtp_settings_store::MailMessage message{"korvane@example.org", "member@example.org", "subject",
                                             protocol::SecretBytes(std::string_view("body abcdefghijkm\n"))};
    if (transport->send_message(settings, std::nullopt, message) != smtp_settings_store::SmtpOutcome::Success) {
      bench_support::fail("mail");
    }
    const auto end = Clock::now();
    reissues.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
    parts.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
  }
  const double reissue = bench_support::median(reissues);
  const double sum = bench_support::median(parts);
  std::printf("reissue %.2f ms, hash + SMTP round trip %.2f ms, ratio %.3f (goal at most 1.3), %d rounds\n", reissue,
              sum, reissue / sum, kRounds);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
