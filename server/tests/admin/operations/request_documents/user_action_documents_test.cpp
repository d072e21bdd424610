// The two user action documents: both forms, their action words, and the account ids of the
// registered-user document.

#include "admin/operations/request_documents/user_action_documents.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_reads;
using testing::expect_refusals;

constexpr std::string_view kOnlineWords =
    "expected one of `disconnect`, `toggleMuzzle`, `toggleCloak`, `idBan`, `ipBan`, `setLevel`, "
    "`nuke`, `register`";
constexpr std::string_view kRegisteredWords =
    "expected one of `delete`, `idBan`, `ipBan`, `setLevel`, `toggleMuzzle`, `toggleCloak`";

Uuid sample_id() {
  return Uuid{{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56, 0x42, 0x66, 0x14, 0x17,
               0x40, 0x00}};
}

TEST(OnlineUserActionDocument, Reads) {
  expect_reads<OnlineUserActionDocument>(
      read_online_user_action_document,
      {
          {R"({"action":"ipBan","names":["a","b"],"level":3,"reason":"spam"})",
           {OnlineUserAction::IpBan, {"a", "b"}, 3, "spam"}},
          {R"({"action":"disconnect","names":["a","b"]})",
           {OnlineUserAction::Disconnect, {"a", "b"}, std::nullopt, std::nullopt}},
          {R"({"names":[],"action":"register","level":null,"reason":null})",
           {OnlineUserAction::Register, {}, std::nullopt, std::nullopt}},
          {R"(["nuke",["x"]])", {OnlineUserAction::Nuke, {"x"}, std::nullopt, std::nullopt}},
          {R"(["setLevel",["x"],4,"r"])", {OnlineUserAction::SetLevel, {"x"}, 4, "r"}},
      });
}

TEST(OnlineUserActionDocument, Refusals) {
  expect_refusals(
      read_online_user_action_document,
      {
          {R"({"action":"kick","names":[]})",
           fmt::format("action: unknown variant `kick`, {} at line 1 column 16", kOnlineWords)},
          // An action on registered users only, and the word in another case.
          {R"({"action":"delete","names":[]})",
           fmt::format("action: unknown variant `delete`, {} at line 1 column 18", kOnlineWords)},
          {R"({"action":"Nuke","names":[]})",
           fmt::format("action: unknown variant `Nuke`, {} at line 1 column 16", kOnlineWords)},
          {R"({"names":[]})", "missing field `action` at line 1 column 12"},
          {R"({"action":"nuke"})", "missing field `names` at line 1 column 17"},
          {R"({"action":"nuke","names":"a"})",
           "names: invalid type: string \"a\", expected a sequence at line 1 column 28"},
          {R"({"action":"setLevel","names":["a"],"level":256})",
           "level: invalid value: integer `256`, expected u8 at line 1 column 46"},
          {R"({"action":"nuke","names":["a"],"reason":7})",
           "reason: invalid type: integer `7`, expected a string at line 1 column 41"},
          {R"({"action":"nuke","names":["a"],"names":["b"]})",
           "duplicate field `names` at line 1 column 38"},
          {R"(["nuke"])",
           "invalid length 1, expected struct OnlineUserActionDocument with 4 elements at line 1 "
           "column 8"},
          {R"(["nuke",[],null,null,1])", "trailing characters at line 1 column 22"},
      });
}

TEST(RegisteredUserActionDocument, Reads) {
  expect_reads<RegisteredUserActionDocument>(
      read_registered_user_action_document,
      {
          // One id in each text form, upper and lower case.
          {R"({"action":"setLevel","ids":["123e4567-e89b-12d3-a456-426614174000",)"
           R"("123E4567E89B12D3A456426614174000","{123e4567-E89B-12d3-a456-426614174000}",)"
           R"("urn:uuid:123e4567-e89b-12d3-a456-426614174000"],"level":2,"reason":""})",
           {RegisteredUserAction::SetLevel, std::vector<Uuid>(4, sample_id()), 2, ""}},
          {R"(["toggleCloak",[]])",
           {RegisteredUserAction::ToggleCloak, {}, std::nullopt, std::nullopt}},
      });
}

TEST(RegisteredUserActionDocument, Refusals) {
  const std::string id = "\"123e4567-e89b-12d3-a456-426614174000\"";
  expect_refusals(
      read_registered_user_action_document,
      {
          {R"({"action":"Delete","ids":[]})",
           fmt::format("action: unknown variant `Delete`, {} at line 1 column 18",
                       kRegisteredWords)},
          {R"({"action":"register","ids":[]})",
           fmt::format("action: unknown variant `register`, {} at line 1 column 20",
                       kRegisteredWords)},
          {R"({"action":"delete","ids":["deadbeef"]})",
           "ids[0]: UUID parsing failed: invalid length 8, expected 32, 36, 38 or 45 characters at "
           "line 1 column 36"},
          {R"({"action":"delete","ids":[5]})",
           "ids[0]: invalid type: integer `5`, expected a UUID string at line 1 column 27"},
          {R"({"action":"delete","ids":[null]})",
           "ids[0]: invalid type: null, expected a UUID string at line 1 column 30"},
          {R"({"action":"delete","ids":[)" + id + "," + id + R"(,"x"]})",
           "ids[2]: UUID parsing failed: invalid length 1, expected 32, 36, 38 or 45 characters at "
           "line 1 column 107"},
          {R"({"action":"delete"})", "missing field `ids` at line 1 column 19"},
          {R"(["delete"])",
           "invalid length 1, expected struct RegisteredUserActionDocument with 4 elements at line "
           "1 "
           "column 10"},
      });
}

}  // namespace
}  // namespace korvane::admin
