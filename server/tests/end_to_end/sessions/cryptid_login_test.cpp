// Over the real binary, the FaceNap CryptID fallback of a registered login: with CryptID logins
// on and a key stored, the CryptID of the account's name logs it in where the password does not
// match, and the same text in another letter case is refused; a stored key that cannot be opened
// refuses the login as a wrong password and reports the storage trouble on standard error,
// without the typed text.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/security/cryptid_password_check.hpp"
#include "base/security/cryptid_transform.hpp"
#include "clients/loopback_server_test.hpp"
#include "settings/facenap_compat/facenap_compat_store.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace cryptid_login_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::string_view kKeyText = "operator-chosen key";
constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kLoginAckType = 3;

std::string cryptid_of(std::string_view name) {
  const auto form = security::apply_cryptid_transform(name, kKeyText);
  EXPECT_TRUE(form.has_value());
  return form ? std::string(form->expose().view()) : std::string();
}

// The text with the case of its first letter turned round.
std::string other_letter_case(std::string text) {
  const auto letter = std::find_if(text.begin(), text.end(), [](char ch) { return std::isalpha(ch) != 0; });
  if (letter != text.end()) {
    *letter = static_cast<char>(std::islower(*letter) != 0 ? std::toupper(*letter) : std::tolower(*letter));
  }
  return text;
}

class CryptidLoginEndToEnd : public LoopbackServerTest {
 protected:
  // A data root with Alice registered under "secret1"; `store_compat` writes the FaceNap
  // compatibility settings.
  void serve_with(const WithDatabase& store_compat) {
    ASSERT_NO_FATAL_FAILURE(start(admit_unregistered_users, [&](const db::MainDatabase& database) {
      store_account(database, "Alice", "secret1", 1);
      store_compat(database);
    }));
  }

  std::optional<LoopbackFrame> answer_to(std::string_view password) {
    LoopbackFrameConnection client(port);
    EXPECT_TRUE(client.send(2, client_login_payload("Alice", password)));
    return client.next(10s);
  }
};

TEST_F(CryptidLoginEndToEnd, TheCryptidOfTheNameLogsTheAccountIn) {
  ASSERT_NO_FATAL_FAILURE(serve_with([](const db::MainDatabase& database) {
    const auto saved = admin_facenap_compat::save_facenap_compat_settings(
        database, true, protocol::SecretBytes(kKeyText), "test");
    ASSERT_TRUE(saved.has_value()) << saved.error().debug_string();
  }));
  const std::string cryptid = cryptid_of("Alice");
  ASSERT_FALSE(cryptid.empty());

  const auto other_case = answer_to(other_letter_case(cryptid));
  ASSERT_TRUE(other_case) << server->err_text();
  EXPECT_EQ(other_case->type, kLoginErrorType) << "letter case counts";
  const auto wrong = answer_to("not-the-password");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->type, kLoginErrorType);

  const auto accepted = login_answer_once_free("Alice", cryptid);
  ASSERT_TRUE(accepted) << server->err_text();
  EXPECT_EQ(accepted->type, kLoginAckType) << accepted->payload;
  stop();
  EXPECT_EQ(server->err_text().find(security::kFacenapCryptidStorageLine), std::string::npos) << server->err_text();
  EXPECT_EQ(server->err_text().find(kKeyText), std::string::npos) << "the key is never written";
}

TEST_F(CryptidLoginEndToEnd, AnUnusableStoredKeyRefusesTheLoginAndIsReported) {
  ASSERT_NO_FATAL_FAILURE(serve_with([](const db::MainDatabase& database) {
    auto writer = database.writer();
    ASSERT_TRUE(writer);
    const auto stored = db::execute_statement(
        *writer,
        "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
        "('facenap_compat', 1, '{\"cryptidLoginEnabled\":true,\"cryptidKey\":\"not base64!\"}', 'x', 'test') "
        "ON CONFLICT(section) DO UPDATE SET json_value = excluded.json_value");
    ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
  }));
  const std::string typed = "typed-and-unshown";
  const auto refused = answer_to(typed);
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->type, kLoginErrorType) << refused->payload;
  EXPECT_TRUE(server->wait_for_err(std::string(security::kFacenapCryptidStorageLine), 10s)) << server->err_text();

  // The regular password still works: the CryptID check is consulted only when it does not match.
  const auto accepted = login_answer_once_free("Alice", "secret1");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->type, kLoginAckType) << accepted->payload;
  stop();
  EXPECT_EQ(server->err_text().find(typed), std::string::npos) << "the typed text is never written";
}

}  // namespace cryptid_login_end_to_end
}  // namespace korvane::end_to_end
