// The guild-peer request: required keys in both forms, the optional connect host and key, and
// a printed form that never shows the key.

#include "admin/operations/request_documents/guild_peer_request.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "document_cases.hpp"

namespace korvane::admin {
namespace {

using testing::expect_reads;
using testing::expect_refusals;

constexpr std::string_view kKey = "s3cret-shared-key";

protocol::SecretBytes secret(std::string_view text) {
  return protocol::SecretBytes(protocol::Bytes::copy_of(text));
}

TEST(GuildPeerRequest, Reads) {
  expect_reads<GuildPeerRequest>(
      read_guild_peer_request,
      {
          {R"({"hostname":"peer.example","port":9100,"connectHost":"10.0.0.2","enabled":true,)"
           R"("key":"s3cret-shared-key","autoReconnect":false,"comment":"north"})",
           {"peer.example", 9100, "10.0.0.2", true, secret(kKey), false, "north"}},
          {R"({"hostname":"h","port":1,"enabled":false,"autoReconnect":true})",
           {"h", 1, std::nullopt, false, std::nullopt, true, ""}},
          {R"({"hostname":"h","port":0,"enabled":true,"autoReconnect":true,"key":null,"connectHost":null})",
           {"h", 0, std::nullopt, true, std::nullopt, true, ""}},
          {R"(["h",65535,null,true,null,false])",
           {"h", 65535, std::nullopt, true, std::nullopt, false, ""}},
          {R"(["h",2,"c",false,"k",true,"note"])", {"h", 2, "c", false, secret("k"), true, "note"}},
      });
}

TEST(GuildPeerRequest, Refusals) {
  expect_refusals(
      read_guild_peer_request,
      {
          {"{}", "missing field `hostname` at line 1 column 2"},
          {R"({"hostname":"h","port":1})", "missing field `enabled` at line 1 column 25"},
          {R"({"hostname":"h","port":1,"enabled":true})",
           "missing field `autoReconnect` at line 1 column 40"},
          {R"({"hostname":"h","port":1,"enabled":true,"autoReconnect":true,"comment":null})",
           "comment: invalid type: null, expected a string at line 1 column 75"},
          {R"({"hostname":"h","port":65536,"enabled":true,"autoReconnect":true})",
           "port: invalid value: integer `65536`, expected u16 at line 1 column 28"},
          {R"({"hostname":"h","port":-1,"enabled":true,"autoReconnect":true})",
           "port: invalid value: integer `-1`, expected u16 at line 1 column 25"},
          {R"({"hostname":"h","port":1,"enabled":true,"autoReconnect":true,"key":7})",
           "key: invalid type: integer `7`, expected a string at line 1 column 68"},
          // The third element may be left off, so the first missing one is `enabled` at index 3.
          {R"(["h",1])",
           "invalid length 3, expected struct GuildPeerRequest with 7 elements at line 1 column 7"},
          {R"(["h",1,null,true])",
           "invalid length 5, expected struct GuildPeerRequest with 7 elements at line 1 column "
           "17"},
      });
}

TEST(GuildPeerRequest, PrintedWithoutItsKey) {
  const GuildPeerRequest request{"peer.example", 9100, std::nullopt, true, secret(kKey), true, "n"};
  constexpr std::string_view kPrinted =
      "GuildPeerRequest{hostname: \"peer.example\", port: 9100, connectHost: none, enabled: true, "
      "key: [REDACTED], autoReconnect: true, comment: \"n\"}";
  std::ostringstream printed;
  printed << request;
  EXPECT_EQ(printed.str(), kPrinted);
  EXPECT_EQ(fmt::format("{}", request), kPrinted);
  EXPECT_EQ(::testing::PrintToString(request), kPrinted);

  GuildPeerRequest keyless = request;
  keyless.key.reset();
  keyless.connect_host = "10.0.0.2";
  EXPECT_EQ(fmt::format("{}", keyless),
            "GuildPeerRequest{hostname: \"peer.example\", port: 9100, connectHost: \"10.0.0.2\", "
            "enabled: true, key: none, autoReconnect: true, comment: \"n\"}");
}

}  // namespace
}  // namespace korvane::admin
