// FaceNap compatibility over a real main database: the flags of an empty and a damaged
// section, a key stored sealed and never answered, an empty key keeping the stored one, other
// keys of the section kept, the revision, and the audit targets.

#include "admin/settings/facenap_compat/facenap_compat_routes.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "../../../storage/db/temp_database.hpp"
#include "settings/facenap_compat/facenap_compat_store.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "base/security/cryptid_password_check.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"

namespace korvane::admin_facenap_compat {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;

constexpr std::string_view kKey = "Th3-CryptID-Key";

class RecordingAudit : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view, std::string_view action, std::string_view target, AuditOutcome outcome,
                           std::optional<bool>) override {
    entries.emplace_back(std::string(action), std::string(target), outcome);
  }
  std::vector<std::tuple<std::string, std::string, AuditOutcome>> entries;
};

class FaceNapCompatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database.emplace(db::schema::open_main_database(temp.path()).value());
    service = facenap_compat_routes({*database, {audit, *database}}).into_service();
  }
  AdminResponse send(std::string method, std::string body = {}) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(kFaceNapCompatPath);
    request.headers.add("Content-Type", "application/json");
    request.body = std::move(body);
    request.request_extensions.insert(
        std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{"Admin"}));
    return rt::block_on(runtime, service(std::move(request)));
  }
  db::SettingsSection stored() {
    db::Connection c = temp.connect();
    return db::read_settings_section_with_revision(c, security::kFacenapCompatSection).value_or(db::SettingsSection{});
  }
  static std::string stored_key_of(const std::string& json) {
    const auto at = json.find(R"("cryptidKey":")");
    if (at == std::string::npos) return "";
    const auto start = at + 14;
    return json.substr(start, json.find('"', start) - start);
  }
  std::string stored_key() { return stored_key_of(stored().json); }
  void store_text(std::string_view json) {
    db::Connection c = temp.connect();
    db::testing::exec(c, "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
                         "('facenap_compat', 1, '" + std::string(json) + "', '', 'test') ON CONFLICT(section) DO "
                         "UPDATE SET json_value = excluded.json_value");
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<RecordingAudit> audit = std::make_shared<RecordingAudit>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(FaceNapCompatTest, TheKeyIsStoredSealedAndNeverAnswered) {
  EXPECT_EQ(send("GET").body, R"({"cryptidLoginEnabled":false,"cryptidKeyConfigured":false})");
  EXPECT_EQ(send("PUT", R"({"cryptidLoginEnabled":true})").body,
            R"({"cryptidLoginEnabled":true,"cryptidKeyConfigured":false})");
  EXPECT_EQ(stored().revision, 1);

  const AdminResponse keyed =
      send("PUT", R"({"cryptidLoginEnabled":true,"cryptidKey":")" + std::string(kKey) + R"(","other":[1]})");
  EXPECT_EQ(keyed.body, R"({"cryptidLoginEnabled":true,"cryptidKeyConfigured":true})");
  const db::SettingsSection section = stored();
  EXPECT_EQ(section.revision, 2);
  EXPECT_EQ(section.json.find(kKey), std::string::npos) << section.json;
  EXPECT_NE(section.json.find(R"("cryptidKey":")"), std::string::npos);
  EXPECT_TRUE(security::check_cryptid_password(*database, "someone", "guess").has_value())
      << "the login check opens the stored key";

  // Empty keeps the key; null is refused by the reader and changes nothing.
  EXPECT_EQ(send("PUT", R"({"cryptidLoginEnabled":false,"cryptidKey":""})").body,
            R"({"cryptidLoginEnabled":false,"cryptidKeyConfigured":true})");
  EXPECT_EQ(stored_key(), stored_key_of(section.json)) << "the sealed key is unchanged";
  EXPECT_EQ(send("PUT", R"({"cryptidLoginEnabled":true,"cryptidKey":null})").status, 422);
  EXPECT_EQ(send("PUT", R"({"cryptidKey":"x"})").status, 422);
  EXPECT_EQ(stored().revision, 3);

  ASSERT_EQ(audit->entries.size(), 3u);
  EXPECT_EQ(audit->entries[0], std::make_tuple(std::string("admin.facenap_compat.update"), std::string("settings"),
                                               AuditOutcome::Success));
  EXPECT_EQ(std::get<1>(audit->entries[1]), "key");
  for (const auto& entry : audit->entries) EXPECT_EQ(std::get<1>(entry).find(kKey), std::string::npos);
}

TEST_F(FaceNapCompatTest, OtherKeysSurviveAndDamagedSectionsReadAsEmpty) {
  store_text(R"({"cryptidLoginEnabled":1,"importedFrom":"old"})");
  std::ostringstream lines;
  EXPECT_EQ(load_facenap_cryptid_settings(*database, lines), (FaceNapCompatFlags{false, false}))
      << "a stored 1 is not true";
  auto saved = save_facenap_compat_settings(*database, true, std::nullopt, "Admin", lines);
  ASSERT_TRUE(saved);
  EXPECT_NE(stored().json.find(R"("importedFrom":"old")"), std::string::npos);
  EXPECT_EQ(lines.str(), "");

  for (std::string_view damaged : {"[1,2]", "not json"}) {
    store_text(damaged);
    std::ostringstream diagnostics;
    EXPECT_EQ(load_facenap_cryptid_settings(*database, diagnostics), (FaceNapCompatFlags{false, false}));
    EXPECT_EQ(diagnostics.str(), "KORVANE_FACENAP_COMPAT_SETTINGS_DEGRADED error_id=invalid-document\n");
  }
  EXPECT_EQ(send("PUT", R"({"cryptidLoginEnabled":true})").status, 200) << "a PUT replaces the damaged text";
}

}  // namespace
}  // namespace korvane::admin_facenap_compat
