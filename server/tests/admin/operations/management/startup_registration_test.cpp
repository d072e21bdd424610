// The start-up registration route with and without a provider: the unsupported answer without
// one (nothing audited), the state and the change with one, and each provider failure with its
// answer, its diagnostic line and its audit outcome.

#include "admin/operations/management/startup_registration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "admin_route_call.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
using admin_session_auth::AuditOutcome;

class StartupAudit : public admin_session_auth::AdminAuditLog {
 public:
  void record_audit_action(std::string_view actor, std::string_view action, std::string_view target,
                           AuditOutcome outcome, std::optional<bool>) override {
    entries.emplace_back(std::string(actor) + " " + std::string(action) + " " + std::string(target), outcome);
  }
  std::vector<std::pair<std::string, AuditOutcome>> entries;
};

class ProviderDouble final : public StartupRegistrationProvider {
 public:
  std::expected<StartupRegistrationStatus, StartupRegistrationFailure> read_state() override {
    if (read_failure) return std::unexpected(*read_failure);
    return StartupRegistrationStatus{enabled, true, enabled ? std::optional<std::string>("korvane serve") : std::nullopt};
  }
  std::expected<void, StartupRegistrationFailure> set_enabled(bool value) override {
    if (set_failure) return std::unexpected(*set_failure);
    enabled = value;
    return {};
  }
  std::string command_line() override { return "korvane serve"; }
  bool starts_this_data_root() override { return true; }

  bool enabled = false;
  std::optional<StartupRegistrationFailure> read_failure;
  std::optional<StartupRegistrationFailure> set_failure;
};

class StartupRegistrationTest : public ::testing::Test {
 protected:
  void build(std::shared_ptr<StartupRegistrationProvider> provider) {
    auto state = std::make_shared<const StartupRegistrationState>(StartupRegistrationState{
        std::move(provider), {audit, std::nullopt}, [this](std::string_view line) { lines.emplace_back(line); }});
    service = startup_registration_router(std::move(state)).into_service();
  }
  AdminResponse send(std::string method, std::string body = {}) {
    return testing::call_route(runtime, service, std::move(method), std::string(kRouteStartupRegistration),
                               std::move(body), admin_http::AuthenticatedAdmin{"root"});
  }

  std::shared_ptr<StartupAudit> audit = std::make_shared<StartupAudit>();
  std::vector<std::string> lines;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(StartupRegistrationTest, WithoutAProviderNothingIsSupportedOrRecorded) {
  build(nullptr);
  EXPECT_EQ(send("GET").body, R"({"supported":false})");
  EXPECT_EQ(send("PUT", R"({"enabled":true})").body, R"({"supported":false})");
  EXPECT_EQ(send("PUT", R"({"enabled":true,"x":1})").status, 422);
  EXPECT_TRUE(audit->entries.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(StartupRegistrationTest, AProviderIsReadAndChanged) {
  auto provider = std::make_shared<ProviderDouble>();
  build(provider);
  EXPECT_EQ(send("GET").body, R"({"supported":true,"enabled":false,"pointsHere":true,"registeredCommand":null,)"
                              R"("command":"korvane serve","startsThisDataRoot":true})");
  const AdminResponse changed = send("PUT", R"({"enabled":true})");
  EXPECT_EQ(changed.body, R"({"supported":true,"enabled":true,"pointsHere":true,"registeredCommand":"korvane serve",)"
                          R"("command":"korvane serve","startsThisDataRoot":true})");
  EXPECT_EQ(audit->entries, (std::vector<std::pair<std::string, AuditOutcome>>{
                                {"root admin.startup_registration.update enable", AuditOutcome::Success}}));
}

TEST_F(StartupRegistrationTest, ProviderFailures) {
  auto provider = std::make_shared<ProviderDouble>();
  build(provider);
  provider->set_failure = StartupRegistrationFailure{"disk full"};
  const AdminResponse failed = send("PUT", R"({"enabled":false})");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body, R"({"error":"startup_registration_unavailable"})");
  provider->set_failure = StartupRegistrationFailure{std::nullopt};
  EXPECT_EQ(send("PUT", R"({"enabled":true})").body, R"({"supported":false})");
  provider->set_failure.reset();
  provider->read_failure = StartupRegistrationFailure{"unreadable"};
  EXPECT_EQ(send("GET").status, 503);
  EXPECT_EQ(send("PUT", R"({"enabled":true})").status, 503);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "KORVANE_STARTUP_REGISTRATION_DEGRADED error=autostart I/O error: disk full",
                       "KORVANE_STARTUP_REGISTRATION_DEGRADED error=autostart I/O error: unreadable",
                       "KORVANE_STARTUP_REGISTRATION_DEGRADED error=autostart I/O error: unreadable",
                   }));
  EXPECT_EQ(audit->entries, (std::vector<std::pair<std::string, AuditOutcome>>{
                                {"root admin.startup_registration.update disable", AuditOutcome::Failure},
                                {"root admin.startup_registration.update enable", AuditOutcome::Rejected},
                                {"root admin.startup_registration.update enable", AuditOutcome::Success},
                            }));
  EXPECT_EQ(failed.body.find("disk"), std::string::npos);
}

}  // namespace
}  // namespace korvane::admin_management
