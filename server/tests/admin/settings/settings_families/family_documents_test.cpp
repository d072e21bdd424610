// The listener, logging, user-id-blacklist, password-rules and transfer-request documents: what
// reads, what each refusal answers and where it points, in both the object and the array form.

#include "admin/settings/settings_families/family_documents.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/json/request_body.hpp"

namespace korvane::admin_settings_families {
namespace {

// Reads `body` as T: "" when it reads (and `check` holds), else the refusal's status and text.
template <class T>
std::string read_as(std::string_view body, std::function<bool(const T&)> check = {}) {
  auto read = json::read_request_body<T>("application/json", body);
  if (!read) return std::to_string(read.error().status) + " " + read.error().text;
  if (check && !check(*read)) return "read, but not as expected";
  return "";
}

constexpr std::string_view kDataPrefix = "422 Failed to deserialize the JSON body into the target type: ";

TEST(FamilyDocuments, ListenerDocumentsReadBothFormsAndNameTheFailingElement) {
  using L = ListenerSettingsDocument;
  const std::string full =
      R"({"endpoints":[{"address":"0.0.0.0","port":8888}],"maxSessions":1000,"loginTimeoutSeconds":30,)"
      R"("maxConnectionsPerIp":0,"maxNewLoginsPerMinute":0,"reconnectCooldownEnabled":true)";
  const auto without_ipv6 = [](const L& d) {
    return !d.listen_ipv6 && d.endpoints.size() == 1 && d.endpoints[0].address == "0.0.0.0" &&
           d.endpoints[0].port == 8888 && d.max_sessions == 1000;
  };
  EXPECT_EQ(read_as<L>(full + "}", without_ipv6), "");
  EXPECT_EQ(read_as<L>(full + R"(,"listenIpv6":null})", without_ipv6), "");
  EXPECT_EQ(read_as<L>(full + R"(,"listenIpv6":false})", [](const L& d) { return d.listen_ipv6 == false; }), "");
  // Route checks are not the reader's: 0 sessions and 257 connections read.
  EXPECT_EQ(read_as<L>(R"({"endpoints":[],"maxSessions":0,"loginTimeoutSeconds":0,"maxConnectionsPerIp":257,)"
                       R"("maxNewLoginsPerMinute":0,"reconnectCooldownEnabled":false})"),
            "");
  EXPECT_EQ(read_as<L>(R"([[["0.0.0.0",8888]],1000,30,0,0,true])", without_ipv6), "");

  const struct {
    std::string body;
    std::string refusal;
  } refused[] = {
      {"{}", "missing field `endpoints` at line 1 column 2"},
      {R"({"endpoints":[]})", "missing field `maxSessions` at line 1 column 16"},
      {"[[],1000,30,0,0]", "invalid length 5, expected struct ListenerSettingsDocument with 7 elements"},
      {R"({"endpoints":[["0.0.0.0"]]})",
       "endpoints[0]: invalid length 1, expected struct ListenerEndpointDocument with 2 elements"},
      {R"({"endpoints":[{"address":"::","port":1},{"address":"::","port":65536}]})",
       "endpoints[1].port: invalid value: integer `65536`, expected u16"},
      {R"({"endpoints":[{"address":"::","port":"8888"}]})",
       "endpoints[0].port: invalid type: string \"8888\", expected u16"},
      {R"({"endpoints":[{"address":"::"}]})", "endpoints[0]: missing field `port`"},
      {R"({"endpoints":[{"address":"::","port":1,"name":"x"}]})",
       "endpoints[0].name: unknown field `name`, expected `address` or `port`"},
      {R"({"endpoints":[{"address":"::","port":1,"port":2}]})", "endpoints[0]: duplicate field `port`"},
      {R"({"endpoints":[],"maxSessions":-1})", "maxSessions: invalid value: integer `-1`, expected usize"},
      {R"({"endpoints":[],"maxSessions":1,"loginTimeoutSeconds":1.5})",
       "loginTimeoutSeconds: invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& r : refused) {
    const std::string answer = read_as<L>(r.body);
    EXPECT_TRUE(answer.starts_with(std::string(kDataPrefix) + r.refusal)) << r.body << " gave " << answer;
  }
}

TEST(FamilyDocuments, LoggingSwitchMayBeLeftOffAndNullKeepsIt) {
  using D = LoggingSettingsDocument;
  const auto keeps = [](const D& d) { return d.retention_days == 90 && !d.wallop_server_bans; };
  EXPECT_EQ(read_as<D>(R"({"retentionDays":90})", keeps), "");
  EXPECT_EQ(read_as<D>(R"({"retentionDays":90,"wallopServerBans":null})", keeps), "");
  EXPECT_EQ(read_as<D>("[90]", keeps), "");
  EXPECT_EQ(read_as<D>(R"([0,false])", [](const D& d) { return d.retention_days == 0 && d.wallop_server_bans == false; }),
            "");
  EXPECT_TRUE(read_as<D>("[]").starts_with(std::string(kDataPrefix) +
                                           "invalid length 0, expected struct LoggingSettingsDocument with 2 elements"));
  EXPECT_TRUE(read_as<D>("{}").starts_with(std::string(kDataPrefix) + "missing field `retentionDays`"));
  EXPECT_TRUE(read_as<D>(R"({"retentionDays":90,"x":1})")
                  .starts_with(std::string(kDataPrefix) +
                               "x: unknown field `x`, expected `retentionDays` or `wallopServerBans`"));
}

TEST(FamilyDocuments, ListsAndTheTransferRequestDefaults) {
  EXPECT_EQ(read_as<UserIdBlacklistDocument>(R"({"enabled":true,"fragments":[]})"), "");
  EXPECT_TRUE(read_as<UserIdBlacklistDocument>(R"({"enabled":true,"fragments":["a",1]})")
                  .starts_with(std::string(kDataPrefix) + "fragments[1]: invalid type: integer `1`, expected a string"));
  EXPECT_TRUE(read_as<UserIdBlacklistDocument>(R"([true])")
                  .starts_with(std::string(kDataPrefix) +
                               "invalid length 1, expected struct UserIdBlacklistDocument with 2 elements"));
  EXPECT_EQ(read_as<PasswordRulesSettingsDocument>(R"([false,255,["x"]])"), "");
  EXPECT_TRUE(read_as<PasswordRulesSettingsDocument>(
                  R"({"minimumLengthEnabled":true,"minimumLength":256,"deniedPasswords":[]})")
                  .starts_with(std::string(kDataPrefix) + "minimumLength: invalid value: integer `256`, expected u8"));

  using T = TransferRequestSettingsDocument;
  using open_nap_settings::TransferRequestBlockMethod;
  using open_nap_settings::TransferRequestBlockUnit;
  const auto defaults = [](const T& d) {
    return d.block_unit == TransferRequestBlockUnit::hours && d.method == TransferRequestBlockMethod::block &&
           d.ban_minutes == 60;
  };
  EXPECT_EQ(read_as<T>(R"([true,10,5,2,"hours"])", defaults), "");
  EXPECT_EQ(read_as<T>(R"({"enabled":false,"windowMinutes":0,"requestCount":0,"blockDuration":0,"blockUnit":"hours"})",
                       defaults),
            "");
  EXPECT_EQ(read_as<T>(R"([true,10,5,2,"days","ban",5])",
                       [](const T& d) { return d.method == TransferRequestBlockMethod::ban && d.ban_minutes == 5; }),
            "");
  EXPECT_TRUE(read_as<T>(R"([true,10,5,2])")
                  .starts_with(std::string(kDataPrefix) +
                               "invalid length 4, expected struct TransferRequestSettingsDocument with 7 elements"));
  EXPECT_TRUE(read_as<T>(R"([true,10,5,2,"weeks"])")
                  .starts_with(std::string(kDataPrefix) +
                               "[4]: unknown variant `weeks`, expected one of `minutes`, `hours`, `days`"));
  // Null never selects a default: for the enum it is the syntax refusal, for the number a type one.
  EXPECT_TRUE(read_as<T>(R"([true,10,5,2,"days",null])").starts_with("400 ")) << read_as<T>(R"([true,10,5,2,"days",null])");
  EXPECT_TRUE(read_as<T>(R"([true,10,5,2,"days","block",null])")
                  .starts_with(std::string(kDataPrefix) + "[6]: invalid type: null, expected u32"));
  EXPECT_TRUE(read_as<T>(R"({"enabled":true,"enabled":true})").starts_with(std::string(kDataPrefix) +
                                                                           "duplicate field `enabled`"));
}

}  // namespace
}  // namespace korvane::admin_settings_families
