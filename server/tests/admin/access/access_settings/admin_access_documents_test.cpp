// The admin-access body as the reader takes it, and its reply.

#include "admin/access/access_settings/admin_access_documents.hpp"

#include <gtest/gtest.h>

#include "base/json/request_body.hpp"

namespace korvane::admin_access_settings {
namespace {

TEST(AdminAccessDocuments, BodyAndReply) {
  const auto array = json::read_request_body<AdminAccessSettingsDocument>("application/json",
                                                                           R"(["external",true,"admin","pw"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->exposure, AdminExposure::External);
  const auto short_array = json::read_request_body<AdminAccessSettingsDocument>("application/json", R"(["lan"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().text,
            "Failed to deserialize the JSON body into the target type: invalid length 1, expected struct "
            "AdminAccessSettingsDocument with 4 elements at line 1 column 7");
  const auto unknown = json::read_request_body<AdminAccessSettingsDocument>(
      "application/json", R"({"exposure":"lan","passwordEnabled":false,"username":"","password":"","x":1})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text,
            "Failed to deserialize the JSON body into the target type: x: unknown field `x`, expected one of "
            "`exposure`, `passwordEnabled`, `username`, `password` at line 1 column 73");
  EXPECT_EQ(write_admin_access_view({AdminExposure::Lan, true, false}),
            R"({"exposure":"lan","passwordConfigured":true,"restartRequired":false})");
}

}  // namespace
}  // namespace korvane::admin_access_settings
