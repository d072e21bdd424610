#include "commands/login/decision/login_rejection_report.hpp"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::login {
namespace {

class FakeLog : public LoginRejectionLog {
 public:
  std::expected<void, LoginRejectionLogError> record_operation_event(
      LoginRejectedEvent event) override {
    events.push_back(std::move(event));
    if (fail) return std::unexpected(LoginRejectionLogError::WriteFailed);
    return {};
  }
  std::vector<LoginRejectedEvent> events;
  bool fail = false;
};

struct Fixture {
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
  std::ostringstream out;
  std::ostream& writer() { return out; }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
};

TEST(LoginRejectionReport, UnarmedReportRecordsNothing) {
  Fixture f;
  {
    LoginRejectionReport report(f.log, "10.0.0.1", f.writer());
    report.set_user_name("alice");
    report.set_reason(3);
  }
  EXPECT_TRUE(f.log->events.empty());
  EXPECT_TRUE(f.lines().empty());
}

TEST(LoginRejectionReport, ArmedReportRecordsOnceWithItsFields) {
  Fixture f;
  {
    LoginRejectionReport report(f.log, "2001:db8::1", f.writer());
    report.set_user_name("alice");
    report.set_client("korvane-client 1.0");
    report.set_reason(4);
    report.arm();
    LoginRejectionReport moved(std::move(report));  // the state travels; one release only
  }
  ASSERT_EQ(f.log->events.size(), 1u);
  EXPECT_EQ(f.log->events[0], (LoginRejectedEvent{"alice", "korvane-client 1.0", "2001:db8::1", 4}));
  EXPECT_TRUE(f.lines().empty());
}

TEST(LoginRejectionReport, UnsetReasonIsReportedAs17AfterItsLine) {
  Fixture f;
  {
    LoginRejectionReport report(f.log, "10.0.0.1", f.writer());
    report.set_user_name("bob");
    report.arm();
  }
  ASSERT_EQ(f.lines().size(), 1u);
  EXPECT_EQ(f.lines()[0], "KORVANE_LOGIN_REJECTION_UNCLASSIFIED user=bob ip=10.0.0.1");
  ASSERT_EQ(f.log->events.size(), 1u);
  EXPECT_EQ(f.log->events[0].reason, 17);
}

TEST(LoginRejectionReport, FailingLogCostsOneLinePerRejection) {
  Fixture f;
  f.log->fail = true;
  for (int i = 0; i < 2; ++i) {
    LoginRejectionReport report(f.log, "10.0.0.1", f.writer());
    report.set_reason(2);
    report.arm();
  }
  EXPECT_EQ(f.lines(), (std::vector<std::string>(2, std::string(kLoginRejectedLogDegradedLine))));
}

TEST(LoginRejectionReport, WithoutALogOnlyTheUnclassifiedLineIsWritten) {
  Fixture f;
  {
    LoginRejectionReport report(nullptr, "10.0.0.1", f.writer());
    report.arm();
  }
  ASSERT_EQ(f.lines().size(), 1u);
  EXPECT_EQ(f.lines()[0], "KORVANE_LOGIN_REJECTION_UNCLASSIFIED user= ip=10.0.0.1");
}

}  // namespace
}  // namespace korvane::login
