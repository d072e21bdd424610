// The add-ban document: no key is required, in either form; the refusals of its value kinds.

#include "admin/operations/request_documents/add_ban_document.hpp"

#include <gtest/gtest.h>

#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_reads;
using testing::expect_refusals;

TEST(AddBanDocument, Reads) {
  expect_reads<AddBanDocument>(
      read_add_ban_document,
      {
          {R"({"username":"alice","ipAddress":"10.0.0.1","durationSecs":3600,"reason":"flood"})",
           {"alice", "10.0.0.1", 3600, "flood"}},
          {"{}", {}},
          {"[]", {}},
          {R"(["alice"])", {"alice", std::nullopt, std::nullopt, ""}},
          {R"([null,"10.0.0.1"])", {std::nullopt, "10.0.0.1", std::nullopt, ""}},
          {R"(["a","b",60,"r"])", {"a", "b", 60, "r"}},
          {R"({"username":"  ","ipAddress":null,"durationSecs":null})",
           {"  ", std::nullopt, std::nullopt, ""}},
          // The reader takes every u64; the route judges the duration.
          {R"({"username":"alice","durationSecs":18446744073709551615})",
           {"alice", std::nullopt, 18446744073709551615u, ""}},
      });
}

TEST(AddBanDocument, Refusals) {
  expect_refusals(
      read_add_ban_document,
      {
          {R"({"reason":null})",
           "reason: invalid type: null, expected a string at line 1 column 14"},
          {R"({"username":"alice","username":"bob"})",
           "duplicate field `username` at line 1 column 30"},
          {R"({"durationSecs":-1})",
           "durationSecs: invalid value: integer `-1`, expected u64 at line 1 column 18"},
          {R"({"durationSecs":1.5})",
           "durationSecs: invalid type: floating point `1.5`, expected u64 at line 1 column 19"},
          {R"(["a","b",60,"r",1])", "trailing characters at line 1 column 17"},
      });
}

}  // namespace
}  // namespace korvane::admin
