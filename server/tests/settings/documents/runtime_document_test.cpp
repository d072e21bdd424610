// The stored runtime settings document: required keys, defaults, the older keys and the alias,
// value kinds and their refusals, the written form, the array form and the value road.

#include "settings/documents/runtime_document.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"

namespace korvane::open_nap_settings {
namespace {

// The nine required keys with these values, overridden by `replace`, then `extra` members.
std::string document_text(const std::map<std::string, std::string>& replace = {},
                          const std::string& extra = "") {
  const std::vector<std::pair<std::string, std::string>> required = {
      {"serverFqdn", "\"nap.example\""},  {"maxSessions", "100"},
      {"maxPayload", "8192"},             {"loginTimeoutMillis", "30000"},
      {"protocolLocale", "\"en\""},       {"allowUnregistered", "true"},
      {"commonPassword", "{\"mode\":\"disabled\"}"},
      {"unregisteredLevel", "1"},         {"announcementEnabled", "false"},
  };
  std::string text = "{";
  for (const auto& [key, value] : required) {
    if (text.size() > 1) text += ',';
    const auto replaced = replace.find(key);
    text += "\"" + key + "\":" + (replaced == replace.end() ? value : replaced->second);
  }
  if (!extra.empty()) text += "," + extra;
  return text + "}";
}

RuntimeDocument read(const std::string& text) {
  auto document = parse_runtime_document(text);
  EXPECT_TRUE(document.has_value()) << text << ": " << document.error().text();
  return document.value_or(RuntimeDocument{});
}

std::string written(const RuntimeDocument& document) {
  auto text = serialize_runtime_document(document);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

boost::json::object written_object(const RuntimeDocument& document) {
  auto value = json::parse_to_value(written(document));
  EXPECT_TRUE(value.has_value() && value->is_object());
  return value->as_object();
}

TEST(RuntimeDocument, RequiredKeysOnlyReadAndWriteTheDefaults) {
  const RuntimeDocument document = read(document_text());
  EXPECT_EQ(document.server_fqdn, "nap.example");
  EXPECT_EQ(document.trap_ports, (std::vector<std::uint16_t>{8888, 8875, 7743}));
  EXPECT_EQ(document.default_ban_timeout_secs, 2678400u);
  EXPECT_EQ(document.search_owner_result_cap, 1000u);
  EXPECT_EQ(document.combined_query_rate_limit, 6u);
  EXPECT_EQ(document.force_enter, ForceEnterSettings{});
  EXPECT_TRUE(document.force_enter.confinement_enabled);
  EXPECT_EQ(document.role_display_names, kBuiltInLevelNames);

  const std::string text = written(document);
  EXPECT_TRUE(text.starts_with(
      R"({"serverFqdn":"nap.example","maxSessions":100,"maxPayload":8192,"loginTimeoutMillis":30000,"maxConnectionsPerIp":3,"maxNewLoginsPerMinute":0,"reconnectCooldownEnabled":true,"consoleUsername":"Admin")"))
      << text;
  EXPECT_TRUE(text.ends_with(
      R"("statsPushSecs":60,"dropSearchResults":true,"dropSearchRequests":true,"dropBrowseResults":true,"dropBrowseRequests":true})"))
      << text;
  const boost::json::object object = written_object(document);
  EXPECT_EQ(object.size(), 108u);
  for (std::string_view key : {"tcpKeepalive", "clientPayloadLimits", "serverLivenessProbe",
                               "ncpHashProof", "ncpCompression", "maxNewLoginsPerSecond",
                               "forceInviteCommand", "inviteAlias", "inviteAliases"}) {
    EXPECT_FALSE(object.contains(key)) << key;
  }
  EXPECT_EQ(read(text), document);
}

TEST(RuntimeDocument, EveryOptionalWrittenKeyIsWrittenWhenSet) {
  RuntimeDocument document = read(document_text());
  document.max_new_logins_per_second = 4;
  document.force_invite_command = "fi";
  document.invite_alias = "inv";
  document.tcp_keepalive.time_secs = 61;
  document.client_payload_limits.default_max_payload = 4096;
  document.server_liveness_probe.reply_timeout_ms = 1;
  document.ncp_hash_proof.reply_timeout_secs = 11;
  document.ncp_compression.min_bytes = 1024;
  document.local2global_external_address = json::Ipv4Address{{192, 0, 2, 1}};
  document.common_password = CommonPasswordRequired{"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA"};
  document.unregistered_level = -1;
  document.consent.body = "terms";
  document.force_enter.rules = {{"#main", {ForceEnterLevel::user, ForceEnterLevel::moderator}}};
  document.force_enter.share_settle_secs = 11;
  document.client_block_rules = {{true, "bad", ClientBlockMatchMode::prefix, "no", ""}};
  const boost::json::object object = written_object(document);
  EXPECT_EQ(object.size(), 116u);
  const std::string text = written(document);
  EXPECT_NE(text.find(R"("tcpKeepalive":{"timeSecs":61,"intervalSecs":10})"), std::string::npos);
  EXPECT_NE(text.find(R"("serverLivenessProbe":{"replyTimeoutMs":1})"), std::string::npos);
  EXPECT_NE(text.find(R"("local2globalExternalAddress":"192.0.2.1")"), std::string::npos);
  EXPECT_NE(text.find(R"("unregisteredLevel":-1)"), std::string::npos);
  EXPECT_NE(text.find(R"("commonPassword":{"mode":"required","password_hash":"$argon2id)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("rules":[{"channelName":"#main","levels":["user","moderator"]}],"shareSettleSecs":11})"),
            std::string::npos);
  EXPECT_EQ(read(text), document);
}

TEST(RuntimeDocument, OlderKeysAndTheAlias) {
  // Older keys take any value and are gone from the written text.
  const RuntimeDocument older = read(document_text(
      {}, R"("guildAbbreviation":{"a":[[1],{"b":null}]},"connectionLimitExceptions":null,"announcementSenderKey":"x","inviteAliases":["a","b"])"));
  EXPECT_EQ(older.invite_aliases, (std::vector<std::string>{"a", "b"}));
  const std::string text = written(older);
  for (std::string_view key : {"guildAbbreviation", "connectionLimitExceptions",
                               "announcementSenderKey", "inviteAliases"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // The alias sets displayName and is written under that name.
  const RuntimeDocument aliased = read(document_text({}, R"("extendedReportAlias":"Nap")"));
  EXPECT_EQ(aliased.display_name, "Nap");
  EXPECT_NE(written(aliased).find(R"("displayName":"Nap")"), std::string::npos);
  EXPECT_EQ(written(aliased).find("extendedReportAlias"), std::string::npos);
}

TEST(RuntimeDocument, NullAndMissingReadDifferently) {
  const RuntimeDocument nulls = read(document_text(
      {}, R"("searchOwnerResultCap":null,"maxNewLoginsPerSecond":null,"local2globalExternalAddress":null)"));
  EXPECT_EQ(nulls.search_owner_result_cap, std::nullopt);
  EXPECT_EQ(nulls.max_new_logins_per_second, std::nullopt);
  const std::string text = written(nulls);
  EXPECT_NE(text.find(R"("searchOwnerResultCap":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("local2globalExternalAddress":null)"), std::string::npos);
  EXPECT_EQ(text.find("maxNewLoginsPerSecond"), std::string::npos);
  EXPECT_NE(written(read(document_text())).find(R"("searchOwnerResultCap":1000)"), std::string::npos);
}

TEST(RuntimeDocument, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"{}", "missing field `serverFqdn` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"1", "invalid type: integer `1`, expected struct RuntimeDocument at line 1 column 1"},
      {document_text() + " x", "trailing characters"},
      {document_text({{"announcementEnabled", "null"}}), "invalid type: null, expected a boolean"},
      {document_text({{"maxSessions", "\"1\""}}), "invalid type: string \"1\", expected usize"},
      {document_text({{"maxSessions", "-1"}}), "invalid value: integer `-1`, expected usize"},
      {document_text({{"loginTimeoutMillis", "1.0"}}), "invalid type: floating point `1.0`, expected u64"},
      {document_text({{"unregisteredLevel", "9223372036854775808"}}),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {document_text({{"protocolLocale", "\"ja\""}}), "unknown variant `ja`, expected `ja-JP` or `en`"},
      {document_text({}, R"("displayName":"a","extendedReportAlias":"b")"), "duplicate field `displayName`"},
      {document_text({}, R"("extendedReportAlias":"b","displayName":"a")"), "duplicate field `displayName`"},
      {document_text({}, R"("winmxBlock":true)"), "unknown field `winmxBlock`, expected one of `serverFqdn`, `maxSessions`, "},
      {document_text({}, R"("consoleSpeed":256)"), "invalid value: integer `256`, expected u8"},
      {document_text({}, R"("maxConnectionsPerIp":-1)"), "invalid value: integer `-1`, expected u16"},
      {document_text({}, R"("retentionDays":1.5)"), "invalid type: floating point `1.5`, expected u32"},
      {document_text({}, R"("roleDisplayNames":["a","b","c","d","e"])"),
       "invalid length 5, expected an array of length 6"},
      {document_text({}, R"("roleDisplayNames":["a","b","c","d","e","f","g"])"), "trailing characters"},
      {document_text({}, R"("roleDisplayNames":"a")"), "invalid type: string \"a\", expected an array of length 6"},
      {document_text({}, R"("local2globalExternalAddress":"192.0.2")"), "invalid IPv4 address syntax"},
      {document_text({}, R"("local2globalExternalAddress":"192.0.2.01")"), "invalid IPv4 address syntax"},
      {document_text({}, R"("local2globalExternalAddress":5)"), "invalid type: integer `5`, expected IPv4 address"},
      {document_text({}, R"("trapPorts":[65536])"), "invalid value: integer `65536`, expected u16"},
      {document_text({}, R"("clientBlockRules":{})"), "invalid type: map, expected a sequence"},
      {document_text({}, R"("inviteAliases":[1])"), "invalid type: integer `1`, expected a string"},
      {document_text({}, R"("tcpKeepalive":{"timeSecs":1,"x":2})"),
       "unknown field `x`, expected `timeSecs` or `intervalSecs`"},
      {document_text({}, R"("forceEnter":{"enabled":true})"), "missing field `confinementEnabled`"},
      {document_text({}, R"("transferRequestBlockUnit":"Hours")"),
       "unknown variant `Hours`, expected one of `minutes`, `hours`, `days`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = parse_runtime_document(c.text);
    ASSERT_FALSE(document.has_value());
    EXPECT_NE(document.error().text().find(c.message), std::string::npos) << document.error().text();
  }
}

TEST(RuntimeDocument, UnknownFieldListsEveryAcceptedName) {
  auto document = parse_runtime_document(document_text({}, R"("winmxDetect":1)"));
  ASSERT_FALSE(document.has_value());
  const std::string& message = document.error().message;
  EXPECT_NE(message.find("`displayName`, `extendedReportAlias`, `guildAbbreviation`"), std::string::npos);
  EXPECT_TRUE(message.ends_with("`dropBrowseResults`, `dropBrowseRequests`")) << message;
  std::size_t names = 0;
  for (std::size_t at = message.find("`, `"); at != std::string::npos; at = message.find("`, `", at + 1)) ++names;
  EXPECT_EQ(names + 1, 129u);
}

// The array form: elements in key order, the older keys holding their places.
std::string array_of_first(std::size_t count) {
  const boost::json::object full = written_object(read(document_text()));
  boost::json::array elements;
  const json::RecordSpec& declaration = record_spec(static_cast<const RuntimeDocument*>(nullptr));
  for (std::size_t i = 0; i < count; ++i) {
    const boost::json::value* value = full.if_contains(declaration.fields[i].key);
    if (value != nullptr) {
      elements.push_back(*value);
    } else if (declaration.fields[i].write_rule == json::WriteRule::omit_when_default) {
      elements.push_back(boost::json::object{});  // a tuning record at its defaults
    } else {
      elements.push_back(nullptr);  // an older key, or an optional one left out
    }
  }
  return json::write_value(boost::json::value(std::move(elements))).value();
}

TEST(RuntimeDocument, ArrayForm) {
  auto short_of_required = parse_runtime_document(array_of_first(82));
  ASSERT_FALSE(short_of_required.has_value());
  EXPECT_EQ(short_of_required.error().message,
            "invalid length 82, expected struct RuntimeDocument with 128 elements");
  EXPECT_EQ(read(array_of_first(83)), read(document_text()));
  EXPECT_EQ(read(array_of_first(128)), read(document_text()));
  std::string too_long = array_of_first(128);
  too_long.insert(too_long.size() - 1, ",true");
  auto refused = parse_runtime_document(too_long);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "trailing characters");
}

TEST(RuntimeDocument, ValueRoadReadsAlike) {
  const std::vector<std::string> texts = {
      document_text(),
      document_text({}, R"("guildAbbreviation":[1,{"x":null}],"extendedReportAlias":"n")"),
      array_of_first(83),
      array_of_first(82),
      "{}",
      document_text({}, R"("winmxBlock":true)"),
      document_text({}, R"("roleDisplayNames":["a"])"),
      document_text({{"commonPassword", R"({"password_hash":"h","mode":"required"})"}}),
      document_text({{"commonPassword", R"({"mode":"required"})"}}),
      document_text({}, R"("transferRequestBlockUnit":{"days":null})"),
      document_text({}, R"("transferRequestBlockUnit":{"days":1})"),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto from_text = parse_runtime_document(text);
    auto value = json::parse_to_value(text);
    ASSERT_TRUE(value.has_value());
    auto from_value = runtime_document_from_value(*value);
    ASSERT_EQ(from_text.has_value(), from_value.has_value());
    if (from_text) {
      EXPECT_EQ(*from_text, *from_value);
    } else {
      EXPECT_EQ(from_text.error().message, from_value.error().message);
    }
  }
}

}  // namespace
}  // namespace korvane::open_nap_settings
