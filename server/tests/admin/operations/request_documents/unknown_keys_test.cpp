// Every request document refuses a key outside its table, however valid the rest, and names
// the key with the list of its own keys in field order.

#include <gtest/gtest.h>

#include "admin/operations/request_documents/add_ban_document.hpp"
#include "admin/operations/request_documents/guild_peer_request.hpp"
#include "admin/operations/request_documents/registered_channel_document.hpp"
#include "admin/operations/request_documents/user_action_documents.hpp"
#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_refusals;

TEST(RequestDocuments, UnknownKeyRefusedWithTheExpectedKeys) {
  expect_refusals(read_online_user_action_document,
                  {{R"({"action":"nuke","names":["a"],"force":true})",
                    "force: unknown field `force`, expected one of `action`, `names`, `level`, "
                    "`reason` at line 1 column 38"}});
  // Keys compare in their letter case.
  expect_refusals(read_registered_user_action_document,
                  {{R"({"action":"delete","ids":[],"Ids":[]})",
                    "Ids: unknown field `Ids`, expected one of `action`, `ids`, `level`, `reason` "
                    "at line 1 column 33"}});
  expect_refusals(read_add_ban_document,
                  {{R"({"username":"alice","expires":60})",
                    "expires: unknown field `expires`, expected one of `username`, `ipAddress`, "
                    "`durationSecs`, `reason` at line 1 column 29"}});
  expect_refusals(read_registered_channel_document,
                  {{R"({"name":"x","topic":"t","private":true,"minLevel":"user","owner":"y"})",
                    "owner: unknown field `owner`, expected one of `name`, `topic`, `private`, "
                    "`minLevel`, `memberLimit`, `anonymous` at line 1 column 64"},
                   // A key with a trailing space is another key.
                   {R"({"name ":"x"})",
                    "name : unknown field `name `, expected one of `name`, `topic`, `private`, "
                    "`minLevel`, `memberLimit`, `anonymous` at line 1 column 8"}});
  expect_refusals(
      read_guild_peer_request,
      {{R"({"hostname":"h","port":1,"enabled":true,"autoReconnect":true,"remoteAbbreviation":"x"})",
        "remoteAbbreviation: unknown field `remoteAbbreviation`, expected one of "
        "`hostname`, `port`, `connectHost`, `enabled`, `key`, `autoReconnect`, "
        "`comment` at line 1 column 81"}});
}

}  // namespace
}  // namespace korvane::admin
