// The transfer-request-limit PUT: its checks (a zero value or any method but "block" is the
// family's 400 whether or not the limit is on; an unknown word is the reader's 422), the two
// defaults, and the save the transfer brokering reads.

#include <gtest/gtest.h>

#include "family_routes_fixture.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminResponse;
using fixture::FamilyRoutesTest;

std::string transfer_body(std::string_view tail) {
  return R"({"enabled":false,"windowMinutes":10,"requestCount":5,"blockDuration":1,"blockUnit":"days")" +
         std::string(tail) + "}";
}

TEST_F(FamilyRoutesTest, TransferRequestLimitsAreCheckedAndSavedWithBlockOnly) {
  const auto before = stored();
  const struct {
    std::string name;
    std::string body;
    int status;
  } refusals[] = {
      {"the ban method", transfer_body(R"(,"method":"ban")"), 400},
      {"the leech method", transfer_body(R"(,"method":"leech")"), 400},
      {"no such method", transfer_body(R"(,"method":"drop")"), 422},
      {"a zero count, limit off",
       R"({"enabled":false,"windowMinutes":10,"requestCount":0,"blockDuration":1,"blockUnit":"days"})", 400},
      {"a zero window", R"({"enabled":true,"windowMinutes":0,"requestCount":5,"blockDuration":1,"blockUnit":"days"})",
       400},
      {"a null ban length", transfer_body(R"(,"banMinutes":null)"), 422},
  };
  for (const auto& r : refusals) {
    const AdminResponse reply = call(handlers, "PUT", kRouteTransferRequest, r.body, record_revision());
    EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
    if (r.status == 400) {
      EXPECT_EQ(reply.body, R"({"error":"invalid_transfer_request_settings"})") << r.name;
    }
  }
  EXPECT_EQ(call(handlers, "PUT", kRouteTransferRequest, transfer_body(""), std::to_string(before.revision - 1)).status,
            412);
  EXPECT_EQ(stored().revision, before.revision);
  EXPECT_EQ(stored().settings, before.settings);

  const AdminResponse saved = call(handlers, "PUT", kRouteTransferRequest, transfer_body(""), record_revision());
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"revision":)" + std::to_string(before.revision + 1) +
                            R"(,"enabled":false,"windowMinutes":10,"requestCount":5,"blockDuration":1,)"
                            R"("blockUnit":"days","method":"block","banMinutes":60})");
  const AdminResponse zero_ban =
      call(handlers, "PUT", kRouteTransferRequest, transfer_body(R"(,"method":"block","banMinutes":0)"),
           record_revision());
  EXPECT_TRUE(zero_ban.body.ends_with(R"("method":"block","banMinutes":0})")) << zero_ban.body;
  EXPECT_EQ(stored().settings.transfer_request_ban_minutes, 0u);
}

}  // namespace
}  // namespace korvane::admin_settings_families
