// The console's UI locale routes over a real main database and a data root with language files:
// the default row of a fresh database, the revision-checked change, the refusals in their order,
// a language file that comes and goes, and the process language that follows every read and
// change. Also the host name the bootstrap is told.

#include "admin/operations/management/ui_locale.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../../../storage/db/temp_database.hpp"
#include "admin/operations/management/host_name_provider.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/observability/ui_language/ui_language.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::admin_management {
namespace {

namespace fs = std::filesystem;

class UiLocaleRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened);
    database.emplace(*opened);
    fs::create_directories(temp.dir() / "languages");
    service = ui_locale_routes(UiLocaleState{*database, temp.dir()}).into_service();
  }
  void TearDown() override { ui_language::set_process_locale("ja"); }

  // A language file with one protocol text, which makes it a language that loads.
  void install(const std::string& code) {
    std::ofstream(temp.dir() / "languages" / (code + ".lng"), std::ios::binary | std::ios::trunc)
        << "[Users]\nWHOIS_OFFLINE=absent\n";
  }
  admin_http::AdminResponse call(std::string method, std::string body = {},
                                 std::optional<std::string> if_match = std::nullopt, bool admin = true) {
    admin_http::AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(kUiLocalePath);
    request.headers.add("Content-Type", "application/json");
    if (if_match) request.headers.add("If-Match", *if_match);
    request.body = std::move(body);
    if (admin) request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    return rt::block_on(runtime, service(std::move(request)));
  }
  admin_http::AdminResponse put(std::string_view locale, std::string if_match) {
    return call("PUT", R"({"locale":")" + std::string(locale) + "\"}", std::move(if_match));
  }
  std::string updated_by() {
    auto reader = database->reader();
    return db::query_single_row(reader->connection(),
                                "SELECT updated_by FROM app_settings WHERE section = 'management_ui'", {},
                                db::read_text_column)
        .value_or("<none>");
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(UiLocaleRoutesTest, AFreshDatabaseAnswersJapaneseAtRevisionOne) {
  const auto reply = call("GET", {}, std::nullopt, false);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"revision":1,"locale":"ja"})");
  EXPECT_EQ(reply.headers.find("ETag"), std::optional<std::string_view>("\"1\""));
  EXPECT_EQ(updated_by(), "management-ui-default");
  EXPECT_EQ(ui_language::detect_process_locale(), "ja");
}

TEST_F(UiLocaleRoutesTest, ChangesUnderTheRevisionAndTheProcessFollows) {
  ASSERT_EQ(call("GET").status, 200);
  const auto changed = put("en", "\"1\"");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, R"({"revision":2,"locale":"en"})");
  EXPECT_EQ(changed.headers.find("ETag"), std::optional<std::string_view>("\"2\""));
  EXPECT_EQ(ui_language::detect_process_locale(), "en");
  const auto stale = put("ja", "\"1\"");
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body, R"({"error":"revision_conflict"})");
  EXPECT_EQ(ui_language::detect_process_locale(), "en");
}

TEST_F(UiLocaleRoutesTest, RefusalsInTheirOrder) {
  ASSERT_EQ(call("GET").status, 200);
  struct Case {
    std::string body;
    std::optional<std::string> if_match;
    bool admin;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"locale":"en"})", "\"1\"", false, 401, ""},
      {R"({"locale":"ja","extra":1})", "\"1\"", true, 422, "*"},
      {R"({"locale":"EN"})", std::nullopt, true, 428, R"({"error":"if_match_required"})"},
      {R"({"locale":"en"})", "W/\"1\"", true, 428, R"({"error":"if_match_required"})"},
      {R"({"locale":"EN"})", "\"1\"", true, 400, R"({"error":"invalid_ui_locale"})"},
      {R"({"locale":"fr"})", "\"1\"", true, 400, R"({"error":"invalid_ui_locale"})"},
  };
  for (const auto& c : cases) {
    const auto reply = call("PUT", c.body, c.if_match, c.admin);
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (c.reply != "*") {
      EXPECT_EQ(reply.body, c.reply) << c.body;
    }
  }
  EXPECT_EQ(call("GET").body, R"({"revision":1,"locale":"ja"})");
}

TEST_F(UiLocaleRoutesTest, APutBeforeAnyReadFindsNoRow) {
  EXPECT_EQ(put("en", "\"1\"").status, 412);
}

TEST_F(UiLocaleRoutesTest, AnInstalledLanguageUntilItsFileGoes) {
  install("fr");
  install("de");
  EXPECT_EQ(available_ui_locales(temp.dir()), (std::vector<std::string>{"ja", "en", "de", "fr"}));
  ASSERT_EQ(call("GET").status, 200);
  const auto chosen = put("fr", "\"1\"");
  EXPECT_EQ(chosen.body, R"({"revision":2,"locale":"fr"})");
  EXPECT_EQ(ui_language::detect_process_locale(), "fr");
  fs::remove(temp.dir() / "languages" / "fr.lng");
  EXPECT_EQ(call("GET").body, R"({"revision":2,"locale":"en"})");
  EXPECT_EQ(ui_language::detect_process_locale(), "en");
  ASSERT_TRUE(load_ui_locale(UiLocaleState{*database, temp.dir()}));
}

TEST_F(UiLocaleRoutesTest, AnUnreadableRowIsUnavailable) {
  for (const std::string text : {R"({"locale":)", R"({"locale":"fr x"})"}) {
    {
      auto writer = database->writer();
      ASSERT_TRUE(writer);
      ASSERT_TRUE(db::execute_statement(writer->connection(),
                                        "INSERT OR REPLACE INTO app_settings (section, revision, json_value, "
                                        "updated_at, updated_by) VALUES ('management_ui', 1, ?1, 'now', 'test')",
                                        {text}));
    }
    const auto reply = call("GET");
    EXPECT_EQ(reply.status, 503) << text;
    EXPECT_EQ(reply.body, R"({"error":"ui_locale_unavailable"})") << text;
  }
}

// The start-up's read: the stored choice is taken without the route, no row is created when
// there is none, and a row that cannot be read leaves the language the process already has.
TEST_F(UiLocaleRoutesTest, TheStartTakesTheStoredChoiceAndCreatesNothing) {
  const UiLocaleState state{*database, temp.dir()};
  const std::string before = ui_language::detect_process_locale();
  EXPECT_EQ(rt::block_on(runtime, apply_stored_ui_locale(state)), before);
  EXPECT_EQ(updated_by(), "<none>");

  struct Case {
    std::string stored;
    std::string in_force;
  };
  install("fr");
  const Case cases[] = {
      {R"({"locale":"en"})", "en"},
      {R"({"locale":"ja"})", "ja"},
      {R"({"locale":"fr"})", "fr"},
      {R"({"locale":"de"})", "en"},       // a language whose file is gone reads as English
      {R"({"locale":"fr x"})", "en"},     // unreadable: the language in force stays
      {R"({"locale":)", "en"},
  };
  for (const auto& c : cases) {
    {
      auto writer = database->writer();
      ASSERT_TRUE(writer);
      ASSERT_TRUE(db::execute_statement(writer->connection(),
                                        "INSERT OR REPLACE INTO app_settings (section, revision, json_value, "
                                        "updated_at, updated_by) VALUES ('management_ui', 4, ?1, 'now', 'test')",
                                        {c.stored}));
    }
    EXPECT_EQ(rt::block_on(runtime, apply_stored_ui_locale(state)), c.in_force) << c.stored;
    EXPECT_EQ(ui_language::detect_process_locale(), c.in_force) << c.stored;
  }
}

TEST(HostNameProviderTest, JudgesTheReportedName) {
  struct Case {
    std::string reported;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"nap-host", "nap-host"},
      {" nap-host ", " nap-host "},  // never trimmed: the bootstrap refuses it
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"\xe3\x80\x80", std::nullopt},  // an ideographic space alone
      {"host\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(presentable_system_host_name(c.reported), c.answer) << c.reported;
}

// What the start-up prints when the machine's host information cannot be told.
TEST(HostNameProviderTest, HostInformationErrorTexts) {
  using open_nap_settings::TimeZoneLookupError;
  const std::pair<HostInfoError, std::string_view> texts[] = {
      {time_zone_host_info_error(TimeZoneLookupError::Unavailable), "server timezone is unavailable"},
      {time_zone_host_info_error(TimeZoneLookupError::InvalidIdentifier), "server timezone identifier is invalid"},
      {HostInfoError::HostNameUnavailable, "server hostname is unavailable"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(host_info_error_text(error), text);
}

}  // namespace
}  // namespace korvane::admin_management
