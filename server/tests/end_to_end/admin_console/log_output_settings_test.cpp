// The log output settings over the real binary: the hidden notice modes an administrator submits
// are matched without letter case and kept once in their own spelling, and a name that is no
// administrator notice mode refuses the whole save.

#include <gtest/gtest.h>

#include <string>

#include "clients/loopback_admin.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace log_output_settings_end_to_end {

using namespace test_helpers;

class LogOutputSettingsEndToEnd : public LoopbackServerTest {
 protected:
  HttpAnswer save(const std::string& revision, const std::string& modes) {
    return http_request(admin_port, "PUT", "/api/v1/settings/log-output",
                        {admin_origin(admin_port), kJsonContent, "If-Match: " + revision},
                        R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true,"hiddenNoticeModes":)" +
                            modes + "}");
  }
};

TEST_F(LogOutputSettingsEndToEnd, HiddenNoticeModesAreMatchedWithoutCaseAndAnUnknownOneRefusesTheSave) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const HttpAnswer saved = save("1", R"(["wallop","Kill","kill"])");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("hiddenNoticeModes":["KILL","WALLOP"])"), std::string::npos) << saved.body;

  for (const char* modes : {R"(["kill","ERROR"])", R"(["KILL "])"}) {
    SCOPED_TRACE(modes);
    const HttpAnswer refused = save("2", modes);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"unknown_notice_mode"})");
  }

  const HttpAnswer current = http_request(admin_port, "GET", "/api/v1/settings/log-output");
  ASSERT_EQ(current.status, 200) << current.body;
  EXPECT_EQ(current.header("etag"), std::optional<std::string>("\"2\""));
  EXPECT_NE(current.body.find(R"("hiddenNoticeModes":["KILL","WALLOP"])"), std::string::npos) << current.body;

  const HttpAnswer cleared = save("2", "[]");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_NE(cleared.body.find(R"("hiddenNoticeModes":[])"), std::string::npos) << cleared.body;
}

}  // namespace log_output_settings_end_to_end
}  // namespace korvane::end_to_end
