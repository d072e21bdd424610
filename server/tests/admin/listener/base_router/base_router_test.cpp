// The base router's answers: readiness, the console bootstrap document with its per-request
// locale fields, the log health document and the console fallback.

#include "admin/listener/base_router/base_router.hpp"

#include <gtest/gtest.h>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_base_router {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

class FakeLocales final : public ConsoleLocaleSource {
 public:
  std::optional<std::string> stored = "en";
  std::vector<std::string> names;
  std::map<std::string, std::string> natives;
  std::map<std::string, std::map<std::string, std::string>> texts;

  std::optional<std::string> load_ui_locale() override { return stored; }
  std::vector<std::string> custom_language_names() override { return names; }
  std::optional<std::string> native_name(std::string_view language) override {
    const auto found = natives.find(std::string(language));
    if (found == natives.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::map<std::string, std::string>> console_texts(std::string_view language) override {
    const auto found = texts.find(std::string(language));
    if (found == texts.end()) return std::nullopt;
    return found->second;
  }
};

class FixedHealth final : public observability::ObservabilityHandles {
 public:
  observability::ObservabilityHealth health;
  std::uint32_t retention = 0;
  observability::ObservabilityHealth read_health() const override { return health; }
  void set_retention_days(std::uint32_t days) override { retention = days; }
};

class BaseRouterTest : public ::testing::Test {
 protected:
  AdminResponse get(BaseRouterState state, std::string target) {
    const auto service = build_base_router(std::move(state)).into_service();
    AdminRequest request;
    request.method = "GET";
    request.target = std::move(target);
    return rt::block_on(runtime_, service(std::move(request)));
  }

  static BaseRouterState with_bootstrap() {
    BaseRouterState state;
    state.console_bootstrap = build_console_bootstrap("korvane-host", "Asia/Tokyo", default_console_bootstrap_config());
    return state;
  }

  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(BaseRouterTest, ReadinessAnswersTheFlagInBothStates) {
  BaseRouterState state;
  const auto flag = state.readiness;
  const AdminResponse before = get(state, "/api/v1/ready");
  EXPECT_EQ(before.status, 503);
  EXPECT_EQ(before.body, R"({"ready":false})");
  flag->store(true);
  const AdminResponse after = get(state, "/api/v1/ready");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, R"({"ready":true})");
  EXPECT_EQ(after.headers.find("content-type"), "application/json");
}

TEST_F(BaseRouterTest, StatusWritesTheTemplateInItsKeyOrder) {
  const AdminResponse reply = get(with_bootstrap(), "/api/v1/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"serverHostname":"korvane-host","serverTimezone":"Asia/Tokyo","serverVersion":"1.1.6",)"
            R"("locale":"ja","locales":["ja","en"],"localeNames":{"en":"English","ja":"日本語"},"retentionDays":90,)"
            R"("routes":[{"id":"operations","path":"/admin/operations","labelKey":"views.operations"},)"
            R"({"id":"online_users","path":"/admin/users/online","labelKey":"views.onlineUsers"},)"
            R"({"id":"registered_users","path":"/admin/users/registered","labelKey":"views.registeredUsers"},)"
            R"({"id":"channels","path":"/admin/channels","labelKey":"views.channels"},)"
            R"({"id":"ban_list","path":"/admin/bans","labelKey":"views.banList"},)"
            R"({"id":"link_servers","path":"/admin/linked-servers","labelKey":"views.linkServers"},)"
            R"({"id":"guild","path":"/admin/guild","labelKey":"views.guild"}],)"
            R"("listPolicy":{"defaultPageSize":200,"allowedPageSizes":[100,200,500],"refreshIntervalsSeconds":[5],)"
            R"("operationLogDisplayLimit":1000}})");
}

TEST_F(BaseRouterTest, StatusWithoutATemplateIsUnavailable) {
  const AdminResponse reply = get(BaseRouterState{}, "/api/v1/status");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, R"({"error":"bootstrap_unavailable"})");
}

TEST(ConsoleBootstrapTest, LocaleFieldsFollowTheStoredLocaleAndTheCustomLanguages) {
  const auto base = *build_console_bootstrap("h", "UTC", default_console_bootstrap_config());
  struct Case {
    std::string name;
    std::optional<std::string> stored;
    bool klingon_texts;
    std::string locale;
    bool entries;
  };
  const std::vector<Case> cases{
      {"stored english", "en", true, "en", false},
      {"custom with texts", "tlh", true, "tlh", true},
      {"custom whose file is gone", "tlh", false, "tlh", false},
      {"locale unreadable keeps the template's", std::nullopt, true, "ja", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLocales source;
    source.stored = c.stored;
    source.names = {"eo", "tlh"};
    source.natives = {{"tlh", "tlhIngan Hol"}};
    if (c.klingon_texts) source.texts["tlh"] = {{"nav.home", "juH"}};
    const ConsoleBootstrap localized = localize_console_bootstrap(base, &source);
    EXPECT_EQ(localized.locale, c.locale);
    EXPECT_EQ(localized.locales, (std::vector<std::string>{"ja", "en", "eo", "tlh"}));
    // "eo" has no native name: listed, but not named.
    EXPECT_EQ(localized.locale_names,
              (std::map<std::string, std::string>{{"en", "English"}, {"ja", "日本語"}, {"tlh", "tlhIngan Hol"}}));
    EXPECT_EQ(localized.locale_entries.has_value(), c.entries);
    const std::string body = *write_console_bootstrap(localized);
    EXPECT_EQ(body.find("localeEntries") != std::string::npos, c.entries);
  }
}

TEST(ConsoleBootstrapTest, HostNameMustBePresentable) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"korvane", true},       {"hôte-1", true},         {"", false},
      {"two words", false},    {"tab\there", false},     {"ideographic\u3000space", false},
      {"bell\x07", false},     {"c1\u0085control", false}, {"bad\xff" "utf8", false},
  };
  for (const auto& [name, presentable] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_presentable_host_name(name), presentable);
    EXPECT_EQ(build_console_bootstrap(name, "UTC", default_console_bootstrap_config()).has_value(), presentable);
  }
  EXPECT_EQ(default_console_bootstrap_config(), (ConsoleBootstrapConfig{"ja", 90}));
}

TEST_F(BaseRouterTest, LogHealthNeedsTheHandlesAndKeepsItsKeyOrder) {
  const AdminResponse missing = get(BaseRouterState{}, "/api/v1/logs/health");
  EXPECT_EQ(missing.status, 503);
  EXPECT_EQ(missing.body, R"({"error":"observability_unavailable"})");

  auto handles = std::make_shared<FixedHealth>();
  handles->health = {true, 1, 2, false, 3, 4, 5, 6, 7, 8, 9, 10};
  BaseRouterState state;
  state.observability = handles;
  const AdminResponse reply = get(state, "/api/v1/logs/health");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            R"({"file_unhealthy":true,"file_enqueue_dropped_events":1,"file_worker_io_failures":2,)"
            R"("operation_unhealthy":false,"operation_failures":3,"wallop_registry_snapshot_failed":4,)"
            R"("wallop_dispatch_degraded":5,"wallop_dispatch_attempted":6,"wallop_dispatch_enqueued":7,)"
            R"("wallop_dispatch_stale":8,"wallop_dispatch_full":9,"wallop_dispatch_closed":10})");
}

TEST_F(BaseRouterTest, FallbackServesAssetsAndRefusesEverythingElse) {
  BaseRouterState state;
  state.console_assets = [](std::string_view path) -> std::optional<AdminResponse> {
    if (path == "/" || path == "/admin/users/online") return AdminResponse::json(200, "page");
    return std::nullopt;
  };
  EXPECT_EQ(get(state, "/admin/users/online?tab=1").body, "page");
  EXPECT_EQ(get(state, "").body, "page");
  for (const std::string target : {"/api/v1/nothing", "/api/v1/logs/stream", "/missing.js"}) {
    SCOPED_TRACE(target);
    const AdminResponse reply = get(state, target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, R"({"error":"not_found"})");
  }
}

}  // namespace
}  // namespace korvane::admin_base_router
