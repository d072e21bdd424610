// The console's languages over the real binary, signed in with the session cookie and the CSRF
// header: the UI locale read and saved (and reported by the status document), a language file
// that becomes a choice, the protocol language switched so that a logged-in client's next text
// comes from the file, and the template download. Also the stored language taken at start: the
// template's header follows it after a restart, before the console reads the choice; and the
// template written as en.lng and chosen while serving: the replies a client meets (refusals at
// login, a join refused, a message to someone offline) speak it, and the built-in texts again
// once it is unchosen.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "binary/scoped_environment.hpp"

namespace korvane::end_to_end {
namespace admin_console_language_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kNotice = 404;
constexpr std::uint16_t kWhois = 603;

class AdminConsoleLanguageEndToEnd : public LoopbackServerTest {
 protected:
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(admin_port); }
  HttpAnswer get(std::string_view target) { return http_request(admin_port, "GET", target, {cookie}); }
  HttpAnswer put(std::string_view target, const std::string& revision, std::string_view body) {
    return http_request(admin_port, "PUT", target,
                        {cookie, csrf, origin(), "Content-Type: application/json", "If-Match: \"" + revision + "\""},
                        body);
  }
  // Turns the password on through the loopback bypass and signs in with it.
  void sign_in() {
    const HttpAnswer on = http_request(admin_port, "PUT", "/api/v1/admin/settings/admin-access",
                                       {origin(), "Content-Type: application/json"},
                                       R"({"exposure":"loopback","passwordEnabled":true,"username":"admin","password":"right"})");
    ASSERT_EQ(on.status, 200) << on.body;
    ASSERT_EQ(http_request(admin_port, "GET", "/api/v1/settings/ui-locale").status, 401);
    const HttpAnswer signed_in = http_request(admin_port, "POST", "/api/v1/auth/login",
                                              {origin(), "Content-Type: application/json"},
                                              R"({"username":"admin","password":"right"})");
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    const auto set_cookie = signed_in.header("set-cookie");
    ASSERT_TRUE(set_cookie);
    cookie = "Cookie: " + set_cookie->substr(0, set_cookie->find(';'));
    const auto token_at = signed_in.body.find("\"csrfToken\":\"");
    ASSERT_NE(token_at, std::string::npos) << signed_in.body;
    csrf = "x-korvane-csrf: " + signed_in.body.substr(token_at + 13, 64);
  }
  // The notices a whois of a user nobody is answers with (the first within 10 s, the others
  // within a second of it).
  std::vector<std::string> offline_notices(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kWhois, "nobody_here"));
    std::vector<std::string> notices;
    for (auto limit = std::chrono::steady_clock::duration(10s);; limit = 1s) {
      const auto notice = next_of_type(client, kNotice, limit);
      if (!notice) break;
      notices.push_back(notice->payload);
    }
    EXPECT_FALSE(notices.empty()) << server->err_text();
    return notices;
  }
  static bool holds(const std::vector<std::string>& notices, std::string_view text) {
    return std::find(notices.begin(), notices.end(), text) != notices.end();
  }

  std::string cookie;
  std::string csrf;
};

TEST_F(AdminConsoleLanguageEndToEnd, UiLocaleProtocolLanguageAndTemplate) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  ASSERT_NO_FATAL_FAILURE(sign_in());

  // The UI locale: Japanese on a fresh data root, then English, and the status document agrees.
  const HttpAnswer fresh = get("/api/v1/settings/ui-locale");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body, R"({"revision":1,"locale":"ja"})");
  EXPECT_EQ(fresh.header("etag"), std::optional<std::string>("\"1\""));
  const HttpAnswer status = get("/api/v1/status");
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_NE(status.body.find(R"("locale":"ja","locales":["ja","en"])"), std::string::npos) << status.body;
  EXPECT_NE(status.body.find(R"("routes":[{"id":"operations","path":"/admin/operations","labelKey":"views.operations"})"),
            std::string::npos);
  EXPECT_NE(status.body.find(R"("listPolicy":{"defaultPageSize":200,"allowedPageSizes":[100,200,500])"),
            std::string::npos);
  const HttpAnswer english = put("/api/v1/settings/ui-locale", "1", R"({"locale":"en"})");
  EXPECT_EQ(english.status, 200) << english.body;
  EXPECT_EQ(english.body, R"({"revision":2,"locale":"en"})");
  EXPECT_EQ(put("/api/v1/settings/ui-locale", "1", R"({"locale":"ja"})").status, 412);
  EXPECT_EQ(put("/api/v1/settings/ui-locale", "2", R"({"locale":"french"})").status, 400);
  const HttpAnswer in_english = get("/api/v1/status");
  EXPECT_NE(in_english.body.find(R"("locale":"en")"), std::string::npos) << in_english.body;
  EXPECT_EQ(in_english.body.find("localeEntries"), std::string::npos);

  // A language file: a choice for the console and a source of protocol texts.
  std::filesystem::create_directories(root / "languages");
  std::ofstream(root / "languages" / "french.lng", std::ios::binary) << "[Users]\nWHOIS_OFFLINE=utilisateur absent\n";
  EXPECT_NE(get("/api/v1/status").body.find(R"("locales":["ja","en","french"])"), std::string::npos);
  EXPECT_EQ(put("/api/v1/settings/ui-locale", "2", R"({"locale":"french"})").body,
            R"({"revision":3,"locale":"french"})");
  EXPECT_EQ(get("/api/v1/settings/ui-locale").body, R"({"revision":3,"locale":"french"})");

  // The protocol language: a logged-in client's next text comes from the file.
  auto client = log_in("reader");
  ASSERT_FALSE(HasFailure());
  EXPECT_FALSE(holds(offline_notices(*client), "utilisateur absent"));
  const HttpAnswer family = get("/api/v1/admin/settings/protocol-language");
  ASSERT_EQ(family.status, 200) << family.body;
  EXPECT_TRUE(family.body.starts_with(R"({"name":"",)")) << family.body;
  const std::string revision = revision_in_body(family.body);
  EXPECT_EQ(put("/api/v1/admin/settings/protocol-language", revision, R"({"name":"french."})").status, 422);
  const HttpAnswer switched = put("/api/v1/admin/settings/protocol-language", revision, R"({"name":" french "})");
  ASSERT_EQ(switched.status, 200) << switched.body;
  EXPECT_TRUE(switched.body.starts_with(R"({"name":"french",)")) << switched.body;
  EXPECT_TRUE(holds(offline_notices(*client), "utilisateur absent"));
  // Back to the built-in texts.
  ASSERT_EQ(put("/api/v1/admin/settings/protocol-language", revision_in_body(switched.body), R"({"name":""})").status, 200);
  EXPECT_FALSE(holds(offline_notices(*client), "utilisateur absent"));

  // The template: a file a translator starts from, written without CR.
  const HttpAnswer file = get("/api/v1/admin/settings/protocol-language/template");
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body.starts_with(R"({"suggestedFileName":"template.lng","directory":"languages","template":"; )"))
      << file.body.substr(0, 120);
  EXPECT_NE(file.body.find(R"(\n\n[Users]\n)"), std::string::npos);
  EXPECT_NE(file.body.find(R"(\nWHOIS_OFFLINE=user is not online\n)"), std::string::npos);
  EXPECT_EQ(file.body.find(R"(\r)"), std::string::npos);
  stop();
}

TEST_F(AdminConsoleLanguageEndToEnd, TheStoredLanguageIsInForceFromTheStart) {
  // The server's environment says English for as long as the test runs.
  const ScopedEnvironment english("LC_ALL", "C");
  constexpr std::string_view kTemplate = "/api/v1/admin/settings/protocol-language/template";
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  // Nothing stored yet: the environment's language.
  const HttpAnswer from_environment = http_request(admin_port, "GET", kTemplate);
  ASSERT_EQ(from_environment.status, 200) << from_environment.body;
  EXPECT_NE(from_environment.body.find("# Protocol language template ("), std::string::npos)
      << from_environment.body.substr(0, 160);
  // The first read stores the default, Japanese.
  EXPECT_EQ(http_request(admin_port, "GET", "/api/v1/settings/ui-locale").body, R"({"revision":1,"locale":"ja"})");
  stop();

  // Restarted on the same data root, the stored choice is in force before the console asks.
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const HttpAnswer stored = http_request(admin_port, "GET", kTemplate);
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_NE(stored.body.find("# プロトコル言語のテンプレート ("), std::string::npos) << stored.body.substr(0, 160);
  const HttpAnswer status = http_request(admin_port, "GET", "/api/v1/status");
  EXPECT_NE(status.body.find(R"("locale":"ja")"), std::string::npos) << status.body;
  stop();
}

// A client reply whose text follows the protocol language: what it is, how it is drawn out of
// a running server and the English text of the template.
struct LanguageProbe {
  const char* what;
  std::function<std::optional<std::string>()> reply;
  std::string english;
};

// The payload of the first frame of `type` that the server answers a fresh connection's login
// with.
std::optional<std::string> login_reply(std::uint16_t port, std::string_view nick, std::string_view password,
                                       std::uint16_t type) {
  LoopbackFrameConnection attempt(port);
  if (!attempt.send(2, client_login_payload(nick, password))) return std::nullopt;
  const auto answer = attempt.next_matching([type](const LoopbackFrame& frame) { return frame.type == type; }, 10s);
  return answer ? std::optional<std::string>(answer->payload) : std::nullopt;
}

TEST_F(AdminConsoleLanguageEndToEnd, TheLanguageChosenWhileServingReachesEveryReply) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "member", "right-pass", 1);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  auto client = log_in("asker");
  ASSERT_FALSE(HasFailure());
  const std::uint16_t client_port = port;
  auto answer_to = [&client](std::uint16_t type, std::string_view payload) -> std::optional<std::string> {
    if (!client->send(type, payload)) return std::nullopt;
    const auto notice = next_of_type(*client, kNotice, 10s);
    return notice ? std::optional<std::string>(notice->payload) : std::nullopt;
  };
  const std::vector<LanguageProbe> probes = {
      {"a wrong password at login", [client_port] { return login_reply(client_port, "member", "wrong", 0); },
       "Invalid user name or password"},
      {"a refused name at login", [client_port] { return login_reply(client_port, "bad!name", "any", 0); },
       "Invalid user name: bad!name"},
      {"a channel users may not create", [&answer_to] { return answer_to(400, "newroom"); },
       "You are not allowed to create channels."},
      {"a message to someone offline", [&answer_to] { return answer_to(205, "nobody hello"); },
       "user nobody is not online"},
  };

  // The template written as the language file, as an operator saves it from the console.
  const HttpAnswer file = http_request(admin_port, "GET", "/api/v1/admin/settings/protocol-language/template");
  ASSERT_EQ(file.status, 200) << file.body;
  std::filesystem::create_directories(root / "languages");
  std::ofstream(root / "languages" / "en.lng", std::ios::binary)
      << boost::json::parse(file.body).as_object().at("template").as_string().c_str();
  auto choose = [this](std::string_view name) {
    constexpr std::string_view kFamily = "/api/v1/admin/settings/protocol-language";
    const HttpAnswer read = http_request(admin_port, "GET", kFamily);
    ASSERT_EQ(read.status, 200) << read.body;
    const HttpAnswer chosen = http_request(
        admin_port, "PUT", kFamily,
        {origin(), "Content-Type: application/json", "If-Match: \"" + revision_in_body(read.body) + "\""},
        R"({"name":")" + std::string(name) + R"("})");
    ASSERT_EQ(chosen.status, 200) << chosen.body;
  };

  // A fresh server answers in Japanese; the file, once chosen, in its texts; then Japanese again.
  const std::vector<std::pair<std::string, bool>> phases = {{"", false}, {"en", true}, {"", false}};
  for (std::size_t phase = 0; phase < phases.size(); ++phase) {
    const auto& [name, english] = phases[phase];
    if (phase > 0) {
      ASSERT_NO_FATAL_FAILURE(choose(name));
    }
    for (const LanguageProbe& probe : probes) {
      const auto text = probe.reply();
      ASSERT_TRUE(text) << probe.what << " with \"" << name << "\": no reply\n" << server->err_text();
      if (english) {
        EXPECT_EQ(*text, probe.english) << probe.what;
      } else {
        EXPECT_NE(*text, probe.english) << probe.what << " before the file is chosen";
        EXPECT_FALSE(text->empty()) << probe.what;
      }
    }
  }
  stop();
}

}  // namespace admin_console_language_end_to_end
}  // namespace korvane::end_to_end
