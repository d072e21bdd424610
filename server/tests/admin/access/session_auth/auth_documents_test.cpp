// The records of the sign-in routes, the admin-access family and the access-rule routes: each
// read by the request-body reader, with the refusals a client sees.

#include "admin/access/session_auth/auth_documents.hpp"

#include <gtest/gtest.h>

#include "base/json/request_body.hpp"

namespace korvane::admin_session_auth {
namespace {

TEST(AuthDocuments, TheSignInBody) {
  struct Case {
    const char* body;
    int status;  // 0: read
    const char* text;
  };
  constexpr const char* kData = "Failed to deserialize the JSON body into the target type: ";
  const Case cases[] = {
      {R"({"username":"admin","password":""})", 0, ""},
      {R"(["admin","pw"])", 0, ""},
      {"{}", 422, "missing field `username` at line 1 column 2"},
      {R"({"username":"admin"})", 422, "missing field `password` at line 1 column 20"},
      {R"({"username":"admin","password":"x","remember":true})", 422,
       "remember: unknown field `remember`, expected `username` or `password` at line 1 column 45"},
      {R"({"username":"admin","password":null})", 422,
       "password: invalid type: null, expected a string at line 1 column 35"},
      {R"(["admin"])", 422, "invalid length 1, expected struct AdminLoginRequest with 2 elements at line 1 column 9"},
  };
  for (const auto& c : cases) {
    const auto read = json::read_request_body<AdminLoginRequest>("application/json", c.body);
    if (c.status == 0) {
      EXPECT_TRUE(read) << c.body;
      continue;
    }
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().status, c.status) << c.body;
    EXPECT_EQ(read.error().text, std::string(kData) + c.text) << c.body;
  }
}

TEST(AuthDocuments, TheSessionViewWritesEveryKeyInOrder) {
  EXPECT_EQ(write_admin_session_view(AdminSessionView{true, false, "Admin", 4, "ab", true}),
            R"({"authenticated":true,"bypass":false,"username":"Admin","level":4,"csrfToken":"ab","passwordRequired":true})");
  EXPECT_EQ(write_admin_session_view(AdminSessionView{}),
            R"({"authenticated":false,"bypass":false,"username":null,"level":null,"csrfToken":null,"passwordRequired":false})");
}

}  // namespace
}  // namespace korvane::admin_session_auth
