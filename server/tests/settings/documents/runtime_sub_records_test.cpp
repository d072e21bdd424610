// The records nested in the runtime document, the enumeration words and the tagged common
// entrance password, read and written on their own.

#include "settings/documents/runtime_sub_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/record_reader.hpp"
#include "settings/documents/runtime_enumerations.hpp"

namespace korvane::open_nap_settings {
namespace {

template <class T>
T read(const std::string& text) {
  auto record = json::read_stored<T>(text);
  EXPECT_TRUE(record.has_value()) << text << ": " << record.error().text();
  return record.value_or(T{});
}

template <class T>
std::string write(const T& record) {
  return json::write_json(record).value_or("<unwritable>");
}

struct Refusal {
  std::string text;
  std::string message;  // the reader's message, without its position
};

template <class T>
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.text);
    auto record = json::read_stored<T>(c.text);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().message, c.message);
  }
}

TEST(RuntimeSubRecords, ForceEnter) {
  const ForceEnterRule rule{"#main", {ForceEnterLevel::user, ForceEnterLevel::moderator}};
  EXPECT_EQ(write(rule), R"({"channelName":"#main","levels":["user","moderator"]})");
  EXPECT_EQ(read<ForceEnterRule>(write(rule)), rule);
  // An empty or repeated level list reads; the settings refuse it, not the reader.
  EXPECT_EQ(read<ForceEnterRule>(R"({"channelName":"#a","levels":[]})").levels.size(), 0u);

  const ForceEnterSettings settings = read<ForceEnterSettings>(
      R"({"enabled":true,"confinementEnabled":false,"excludeFromMembershipGate":true,"rules":[]})");
  EXPECT_FALSE(settings.membership_gate_enabled);
  EXPECT_EQ(settings.share_settle_secs, 10u);
  EXPECT_EQ(write(settings),
            R"({"enabled":true,"confinementEnabled":false,"membershipGateEnabled":false,"excludeFromMembershipGate":true,"rules":[]})");
  ForceEnterSettings settled = settings;
  settled.share_settle_secs = 0;
  EXPECT_TRUE(write(settled).ends_with(R"("rules":[],"shareSettleSecs":0})"));

  expect_refusals<ForceEnterRule>({
      {R"({"channelName":"#a","levels":["User"]})",
       "unknown variant `User`, expected one of `leech`, `user`, `moderator`, `admin`, `elite`"},
      {R"({"channelName":"#a","levels":["console"]})",
       "unknown variant `console`, expected one of `leech`, `user`, `moderator`, `admin`, `elite`"},
      {R"({"channelName":"#a"})", "missing field `levels`"},
      {R"(["#a"])", "invalid length 1, expected struct ForceEnterRule with 2 elements"},
  });
  expect_refusals<ForceEnterSettings>({
      {R"({"enabled":true,"excludeFromMembershipGate":true,"rules":[]})",
       "missing field `confinementEnabled`"},
      // A defaulted key before the missing one has taken its default: the count passes it.
      {R"([true,true])", "invalid length 3, expected struct ForceEnterSettings with 6 elements"},
  });
}

TEST(RuntimeSubRecords, ConsentStoredForm) {
  EXPECT_EQ(read<ConsentDocument>("{}"), ConsentDocument{});
  EXPECT_EQ(read<ConsentDocument>(R"({"enabled":true,"later":{"x":[1]}})").enabled, true);
  EXPECT_EQ(read<ConsentDocument>(R"({"body":null})"), ConsentDocument{});
  const std::string defaults =
      R"({"enabled":false,"chatBlock":true,"transferBlock":false,"mistypeBanEnabled":true,"mistypeBanAttempts":9,"mistypeBanHours":24,"retentionDays":7})";
  EXPECT_EQ(write(ConsentDocument{}), defaults);

  const ConsentDocument phrases =
      read<ConsentDocument>(R"({"body":"b","acceptPhrases":["yes","ok"],"mistypeBanAttempts":65535})");
  EXPECT_EQ(phrases.accept_phrases, (std::vector<std::string>{"yes", "ok"}));
  EXPECT_EQ(phrases.mistype_ban_attempts, 65535);
  EXPECT_EQ(write(phrases).find("acceptPhrases"), std::string::npos);
  EXPECT_TRUE(write(phrases).starts_with(R"({"enabled":false,"body":"b","chatBlock")"));

  expect_refusals<ConsentDocument>({
      {R"({"mistypeBanAttempts":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"mistypeBanAttempts":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"chatBlock":null})", "invalid type: null, expected a boolean"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled`"},
  });
}

TEST(RuntimeSubRecords, RulesAndTuningRecords) {
  const ClientBlockRule rule{true, "Bad", ClientBlockMatchMode::contains, "", "note"};
  EXPECT_EQ(write(rule),
            R"({"enabled":true,"pattern":"Bad","matchMode":"contains","rejectionMessage":"","comment":"note"})");
  EXPECT_EQ(read<ClientBlockRule>(write(rule)), rule);
  EXPECT_EQ(read<ClientBlockRule>(R"([true,"","exact","",""])").pattern, "");

  const ClientPayloadLimitSettings limits =
      read<ClientPayloadLimitSettings>(R"({"defaultMaxPayload":1000,"korvaneClientNamePrefix":{"x":1}})");
  EXPECT_EQ(limits, (ClientPayloadLimitSettings{1000, 65535}));
  EXPECT_EQ(write(limits), R"({"defaultMaxPayload":1000,"korvaneClientMaxPayload":65535})");
  EXPECT_EQ(read<ServerLivenessProbeSettings>(R"({"clientNamePrefix":7})").reply_timeout_ms, 5000u);

  expect_refusals<ClientBlockRule>({
      {R"({"enabled":true,"pattern":"a","matchMode":"exact","rejectionMessage":""})",
       "missing field `comment`"},
      {R"([true,"a"])", "invalid length 2, expected struct ClientBlockRule with 5 elements"},
  });
  expect_refusals<TcpKeepaliveSettings>({
      {R"({"timeSecs":1,"third":1})", "unknown field `third`, expected `timeSecs` or `intervalSecs`"},
  });
  expect_refusals<ClientPayloadLimitSettings>({
      {R"({"korvaneClientNamePrefix":1,"korvaneClientNamePrefix":2})",
       "duplicate field `korvaneClientNamePrefix`"},
      {R"({"x":1})",
       "unknown field `x`, expected one of `defaultMaxPayload`, `korvaneClientMaxPayload`, "
       "`korvaneClientNamePrefix`"},
  });
  expect_refusals<ServerLivenessProbeSettings>({
      {R"({"x":1})", "unknown field `x`, expected `replyTimeoutMs` or `clientNamePrefix`"},
  });
}

// A holder with one member of each kind of this file.
struct Words {
  TransferRequestBlockUnit unit = TransferRequestBlockUnit::hours;
  CommonEntrancePasswordDocument password;
  friend bool operator==(const Words&, const Words&) = default;
};
const json::RecordSpec& record_spec(const Words*) {
  static constexpr std::array kFields = {
      json::field<&Words::unit>("unit", json::Presence::defaulted),
      json::field<&Words::password>("password", json::Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"Words", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

TEST(RuntimeEnumerations, WordsReadExactly) {
  EXPECT_EQ(read<Words>(R"({"unit":"hours"})").unit, TransferRequestBlockUnit::hours);
  EXPECT_EQ(read<Words>(R"({"unit":{"days":null}})").unit, TransferRequestBlockUnit::days);
  EXPECT_EQ(write(read<Words>(R"({"unit":{"days":null}})")),
            R"({"unit":"days","password":{"mode":"disabled"}})");
  for (std::string word : {"Hours", " hours", ""}) {
    auto words = json::read_stored<Words>(R"({"unit":")" + word + "\"}");
    ASSERT_FALSE(words.has_value());
    EXPECT_EQ(words.error().message, "unknown variant `" + word + "`, expected one of `minutes`, `hours`, `days`");
  }
  expect_refusals<Words>({
      {R"({"unit":1})", "expected value"},
      {R"({"unit":null})", "expected value"},
      {R"({"unit":{}})", "expected value"},
      {R"({"unit":{"days":1}})", "invalid type: integer `1`, expected unit"},
  });
}

TEST(RuntimeEnumerations, CommonEntrancePassword) {
  struct Case {
    std::string text;
    CommonEntrancePasswordDocument read;
    std::string written;
  };
  const std::vector<Case> cases = {
      {R"({"mode":"disabled"})", CommonPasswordDisabled{}, R"({"mode":"disabled"})"},
      {R"({"mode":"disabled","password_hash":"h","other":[1]})", CommonPasswordDisabled{},
       R"({"mode":"disabled"})"},
      {R"({"password_hash":"h","mode":"required"})", CommonPasswordRequired{"h"},
       R"({"mode":"required","password_hash":"h"})"},
      {R"(["required","h"])", CommonPasswordRequired{"h"}, R"({"mode":"required","password_hash":"h"})"},
      {R"(["disabled"])", CommonPasswordDisabled{}, R"({"mode":"disabled"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Words words = read<Words>(R"({"password":)" + c.text + "}");
    EXPECT_EQ(words.password, c.read);
    EXPECT_EQ(write(words), R"({"unit":"hours","password":)" + c.written + "}");
  }
  expect_refusals<Words>({
      {R"({"password":{"password_hash":"h"}})", "missing field `mode`"},
      {R"({"password":{"mode":"required"}})", "missing field `password_hash`"},
      {R"({"password":{"mode":"required","password_hash":"h","x":1}})",
       "unknown field `x`, expected `password_hash`"},
      {R"({"password":{"mode":"required","password_hash":"a","password_hash":"b"}})",
       "duplicate field `password_hash`"},
      {R"({"password":{"mode":"required","password_hash":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"password":{"mode":"disabled","mode":"disabled"}})", "duplicate field `mode`"},
      {R"({"password":{"mode":"Required"}})",
       "unknown variant `Required`, expected `disabled` or `required`"},
      {R"({"password":{"mode":1}})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"password":"disabled"})",
       "invalid type: string \"disabled\", expected internally tagged enum "
       "CommonEntrancePasswordDocument"},
      {R"({"password":["required"]})",
       "invalid length 0, expected struct variant CommonEntrancePasswordDocument::Required with 1 "
       "element"},
  });
  // A refusal inside the buffered members keeps its path and the reader's position.
  auto refused = json::read_stored<Words>(R"({"password":{"mode":"required","password_hash":2}})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().path, "password.password_hash");
  EXPECT_EQ(refused.error().position, (json::Position{1, 49}));
}

}  // namespace
}  // namespace korvane::open_nap_settings

namespace korvane::open_nap_settings {
namespace {

TEST(ForceEnterRulesEqual, ComparesNamesByteForByteAndLevelsInOrder) {
  using Level = ForceEnterLevel;
  const std::vector<ForceEnterRule> rules = {{"#Lobby", {Level::leech, Level::user}}, {"#help", {Level::admin}}};
  struct Case {
    const char* name;
    std::vector<ForceEnterRule> other;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"the same rules", rules, true},
      {"a channel name in another letter case", {{"#lobby", {Level::leech, Level::user}}, {"#help", {Level::admin}}}, false},
      {"the levels in another order", {{"#Lobby", {Level::user, Level::leech}}, {"#help", {Level::admin}}}, false},
      {"one level fewer", {{"#Lobby", {Level::leech}}, {"#help", {Level::admin}}}, false},
      {"the rules in another order", {rules[1], rules[0]}, false},
      {"one rule fewer", {rules[0]}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(force_enter_rules_equal(rules, c.other), c.equal);
  }
  EXPECT_TRUE(force_enter_rules_equal({}, {}));
}

}  // namespace
}  // namespace korvane::open_nap_settings
