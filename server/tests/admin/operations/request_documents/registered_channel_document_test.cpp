// The registered-channel document: required and defaulted keys in both forms, the level words.

#include "admin/operations/request_documents/registered_channel_document.hpp"

#include <gtest/gtest.h>

#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_reads;
using testing::expect_refusals;
using Level = RegisteredChannelLevel;

TEST(RegisteredChannelDocument, Reads) {
  expect_reads<RegisteredChannelDocument>(
      read_registered_channel_document,
      {
          {R"({"name":"x","topic":"t","private":true,"minLevel":"elite","memberLimit":65535,"anonymous":true})",
           {"x", "t", true, Level::Elite, 65535, true}},
          {R"({"name":"x","topic":"t","private":true,"minLevel":"user"})",
           {"x", "t", true, Level::User, std::nullopt, false}},
          {R"({"name":"x","topic":"t","private":true,"minLevel":"user","memberLimit":null})",
           {"x", "t", true, Level::User, std::nullopt, false}},
          {R"(["x","t",false,"admin"])", {"x", "t", false, Level::Admin, std::nullopt, false}},
          {R"(["x","t",false,"leech",5,true])", {"x", "t", false, Level::Leech, 5, true}},
      });
  EXPECT_EQ(static_cast<int>(Level::Moderator), 2);
}

TEST(RegisteredChannelDocument, Refusals) {
  expect_refusals(
      read_registered_channel_document,
      {
          {"{}", "missing field `name` at line 1 column 2"},
          {R"({"name":"x","topic":"t","private":false})",
           "missing field `minLevel` at line 1 column 40"},
          {R"({"name":"x","topic":"t","private":false,"minLevel":"Admin"})",
           "minLevel: unknown variant `Admin`, expected one of `leech`, `user`, `moderator`, "
           "`admin`, "
           "`elite` at line 1 column 58"},
          {R"({"name":"x","topic":"t","private":false,"minLevel":"console"})",
           "minLevel: unknown variant `console`, expected one of `leech`, `user`, `moderator`, "
           "`admin`, `elite` at line 1 column 60"},
          {R"({"name":"x","topic":"t","private":false,"minLevel":"user","memberLimit":65536})",
           "memberLimit: invalid value: integer `65536`, expected u16 at line 1 column 77"},
          {R"({"name":"x","topic":"t","private":false,"minLevel":"user","memberLimit":-1})",
           "memberLimit: invalid value: integer `-1`, expected u16 at line 1 column 74"},
          {R"({"name":"x","topic":"t","private":false,"minLevel":"user","anonymous":null})",
           "anonymous: invalid type: null, expected a boolean at line 1 column 74"},
          {R"(["x","t",false])",
           "invalid length 3, expected struct RegisteredChannelDocument with 6 elements at line 1 "
           "column 15"},
      });
}

}  // namespace
}  // namespace korvane::admin
