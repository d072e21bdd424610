// The password bodies: a user's new password (any string passes the reader, unknown keys are
// refused) and the generated-password switch with its optional secret (unknown keys skipped,
// the secret defaulted but never null), in both forms.

#include "admin/operations/request_documents/password_documents.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/record_reader.hpp"

namespace korvane::admin {
namespace password_documents_test {

template <class T>
std::string refusal(std::string_view body) {
  auto read = json::read_stored<T>(body);
  return read ? std::string() : read.error().text_with_path();
}

TEST(PasswordDocuments, PasswordDocument) {
  for (const auto& [body, password] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {R"({"password":"a b \"c\""})", "a b \"c\""}, {R"({"password":""})", ""}, {R"(["x"])", "x"}}) {
    auto read = json::read_stored<PasswordDocument>(body);
    ASSERT_TRUE(read) << body;
    EXPECT_EQ(read->password.expose().view(), password);
  }
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"{}", "missing field `password` at line 1 column 2"},
      {R"({"password":"p","level":1})", "level: unknown field `level`, expected `password` at line 1 column 23"},
      {R"({"password":null})", "password: invalid type: null, expected a string at line 1 column 16"},
      {"[]", "invalid length 0, expected struct PasswordDocument with 1 element at line 1 column 2"},
  };
  for (const auto& [body, text] : refused) EXPECT_EQ(refusal<PasswordDocument>(body), text) << body;
}

TEST(PasswordDocuments, GeneratedPasswordDocument) {
  auto plain = json::read_stored<GeneratedPasswordDocument>(R"({"enabled":true,"other":{"a":[1,null]}})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->enabled);
  EXPECT_TRUE(plain->secret.empty());
  auto keyed = json::read_stored<GeneratedPasswordDocument>(R"([false,"a long enough secret"])");
  ASSERT_TRUE(keyed);
  EXPECT_FALSE(keyed->enabled);
  EXPECT_EQ(keyed->secret.expose().view(), "a long enough secret");
  auto short_array = json::read_stored<GeneratedPasswordDocument>("[true]");
  ASSERT_TRUE(short_array);
  EXPECT_TRUE(short_array->secret.empty());
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"secret":"s"})", "missing field `enabled` at line 1 column 14"},
      {R"({"enabled":true,"secret":null})", "secret: invalid type: null, expected a string at line 1 column 29"},
      {R"({"enabled":"yes"})", "enabled: invalid type: string \"yes\", expected a boolean at line 1 column 16"},
  };
  for (const auto& [body, text] : refused) EXPECT_EQ(refusal<GeneratedPasswordDocument>(body), text) << body;
}

}  // namespace password_documents_test
}  // namespace korvane::admin
