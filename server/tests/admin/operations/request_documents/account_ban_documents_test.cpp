// The registration, level-change and unban documents: what each reads (unknown keys dropped,
// levels outside the routes' ranges still read) and what the reader refuses.

#include "admin/operations/request_documents/account_ban_documents.hpp"

#include <gtest/gtest.h>

#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_reads;
using testing::expect_refusals;

TEST(CreateRegisteredUserDocument, Reads) {
  expect_reads<CreateRegisteredUserDocument>(
      read_create_registered_user_document,
      {
          {R"({"username":"alice","password":"pw","level":2})", {"alice", "pw", 2}},
          // An extra key is read and dropped; the routes judge level 0 and 255.
          {R"({"email":"a@b","username":"alice","password":"","level":0})", {"alice", "", 0}},
          {R"({"username":"a","password":"p","level":255,"x":{"y":[1,2,{}]}})", {"a", "p", 255}},
          {R"(["bob","secret",4])", {"bob", "secret", 4}},
      });
}

TEST(CreateRegisteredUserDocument, Refusals) {
  expect_refusals(
      read_create_registered_user_document,
      {
          {"{}", "missing field `username` at line 1 column 2"},
          {R"({"username":"a","level":1})", "missing field `password` at line 1 column 26"},
          {R"({"username":"a","password":"p"})", "missing field `level` at line 1 column 31"},
          {R"({"username":"a","password":"p","level":256})",
           "level: invalid value: integer `256`, expected u8 at line 1 column 42"},
          {R"({"username":"a","password":123456,"level":1})",
           "password: invalid type: integer `123456`, expected a string at line 1 column 33"},
          {R"(["bob","secret"])",
           "invalid length 2, expected struct CreateRegisteredUserDocument with 3 elements at line 1 column 16"},
          {R"({"username":"a","username":"b","password":"p","level":1})",
           "duplicate field `username` at line 1 column 26"},
      });
}

TEST(RegisteredUserLevelDocument, ReadsAndRefusals) {
  expect_reads<RegisteredUserLevelDocument>(read_registered_user_level_document,
                                            {
                                                {R"({"level":0})", {0}},
                                                {R"({"level":5,"note":"x"})", {5}},
                                                {"[3]", {3}},
                                            });
  expect_refusals(read_registered_user_level_document,
                  {
                      {R"({"text":"hi"})", "missing field `level` at line 1 column 13"},
                      {R"({"level":-1})", "level: invalid value: integer `-1`, expected u8 at line 1 column 11"},
                      {R"({"level":"2"})", "level: invalid type: string \"2\", expected u8 at line 1 column 12"},
                      {"[]",
                       "invalid length 0, expected struct RegisteredUserLevelDocument with 1 element at line 1 column 2"},
                  });
}

TEST(UnbanDocument, ReadsAndRefusals) {
  expect_reads<UnbanDocument>(read_unban_document,
                              {
                                  {"{}", {}},
                                  {"[]", {}},
                                  {R"(["alice"])", {"alice", std::nullopt, ""}},
                                  {R"([null,"10.0.0.1"])", {std::nullopt, "10.0.0.1", ""}},
                                  // An extra key is read and dropped, unlike the add-ban body.
                                  {R"({"username":"alice","expires":60,"reason":"done"})", {"alice", std::nullopt, "done"}},
                                  {R"({"username":"  ","ipAddress":""})", {"  ", "", ""}},
                              });
  expect_refusals(read_unban_document,
                  {
                      {R"({"reason":null})", "reason: invalid type: null, expected a string at line 1 column 14"},
                      {R"({"username":"alice","username":"bob"})", "duplicate field `username` at line 1 column 30"},
                      {R"(["a","b","r",1])", "trailing characters at line 1 column 14"},
                  });
}

}  // namespace
}  // namespace korvane::admin
