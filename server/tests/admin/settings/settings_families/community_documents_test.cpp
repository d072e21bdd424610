// The community, channel and filename-blocklist request documents: what reads in the object and
// the array form, and what each refusal says and where it points.

#include "admin/settings/settings_families/community_documents.hpp"

#include <gtest/gtest.h>

#include "admin/settings/settings_families/family_documents.hpp"
#include "base/json/request_body.hpp"

namespace korvane::admin_settings_families {
namespace {

// "" when `body` reads as T, else the refusal's status and text.
template <class T>
std::string refusal_of(std::string_view body) {
  auto read = json::read_request_body<T>("application/json", body);
  if (read) return "";
  return std::to_string(read.error().status) + " " + read.error().text;
}

constexpr std::string_view kData = "422 Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kSyntax = "400 Failed to parse the request body as JSON: ";

struct Case {
  std::string body;
  std::string refusal;  // empty: reads; otherwise the start of the refusal
};

template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string answer = refusal_of<T>(c.body);
    if (c.refusal.empty()) {
      EXPECT_EQ(answer, "") << c.body;
    } else {
      EXPECT_TRUE(answer.starts_with(c.refusal)) << c.body << " gave " << answer;
    }
  }
}

TEST(CommunityDocuments, LevelNamesAreExactlySixStrings) {
  const std::string six = R"(["Leech","User","Moderator","Admin","Elite","Console"])";
  check<LevelNamesDocument>({
      {R"({"roleDisplayNames":)" + six + "}", ""},
      {"[" + six + "]", ""},
      {R"({"roleDisplayNames":["","","","","",""]})", ""},
      {"{}", std::string(kData) + "missing field `roleDisplayNames`"},
      {R"({"roleDisplayNames":["a","b","c","d","e"]})",
       std::string(kData) + "roleDisplayNames: invalid length 5, expected an array of length 6"},
      {R"({"roleDisplayNames":[]})", std::string(kData) + "roleDisplayNames: invalid length 0"},
      {R"({"roleDisplayNames":["a","b","c","d","e","f","g"]})", std::string(kSyntax)},
      {R"({"roleDisplayNames":null})", std::string(kData) + "roleDisplayNames: invalid type: null, expected an array of length 6"},
      {R"({"roleDisplayNames":{"0":"Leech"}})", std::string(kData) + "roleDisplayNames: invalid type: map"},
      {R"({"roleDisplayNames":["a","b","c","d","e",1]})",
       std::string(kData) + "roleDisplayNames[5]: invalid type: integer `1`, expected a string"},
  });
}

TEST(CommunityDocuments, EveryKeyIsRequiredAndNoOtherTaken) {
  check<AnnouncementDocument>({
      {R"([true,7,3,"Announcement","hello"])", ""},
      {R"({"enabled":true,"intervalDays":0,"maxDeliveries":4294967295,"sender":"","body":""})", ""},
      {"{}", std::string(kData) + "missing field `enabled`"},
      {R"({"enabled":true})", std::string(kData) + "missing field `intervalDays`"},
      {R"([true,7,3,"Announcement"])",
       std::string(kData) + "invalid length 4, expected struct AnnouncementDocument with 5 elements"},
      {R"({"intervalDays":65536})", std::string(kData) + "intervalDays: invalid value: integer `65536`, expected u16"},
      {R"({"maxDeliveries":4294967296})", std::string(kData) + "maxDeliveries: invalid value"},
      {R"({"acceptPhrase":"yes"})", std::string(kData) + "acceptPhrase: unknown field `acceptPhrase`, expected one of "
                                                        "`enabled`, `intervalDays`, `maxDeliveries`, `sender`, `body`"},
      {R"({"body ":""})", std::string(kData) + "body : unknown field `body `"},
  });
  check<ConsentDocument>({
      {R"({"enabled":true,"body":"b","acceptPhrase":"yes","chatBlock":true,"transferBlock":false,)"
       R"("mistypeBanEnabled":true,"mistypeBanAttempts":9,"mistypeBanHours":24})",
       std::string(kData) + "missing field `retentionDays`"},
      {R"({"acceptPhrases":[]})", std::string(kData) + "acceptPhrases: unknown field `acceptPhrases`, expected one of "
                                                      "`enabled`, `body`, `acceptPhrase`, `chatBlock`"},
      {R"({"Enabled":true})", std::string(kData) + "Enabled: unknown field `Enabled`"},
      // A key of the announcement only: the refusal lists the nine consent keys in their order.
      {R"({"sender":"x"})", std::string(kData) + "sender: unknown field `sender`, expected one of `enabled`, `body`, "
                                                 "`acceptPhrase`, `chatBlock`, `transferBlock`, `mistypeBanEnabled`, "
                                                 "`mistypeBanAttempts`, `mistypeBanHours`, `retentionDays`"},
      {R"({"mistypeBanAttempt":9})", std::string(kData) + "mistypeBanAttempt: unknown field `mistypeBanAttempt`"},
      {R"({"":1})", std::string(kData) + "unknown field ``"},
      {R"({"body":"a","body":"b"})", std::string(kData) + "duplicate field `body`"},
      {R"({"chatBlock":"true"})", std::string(kData) + "chatBlock: invalid type: string \"true\", expected a boolean"},
  });
  check<LoginNoticeDocument>({
      {R"({"enabled":true,"body":"hi"})", std::string(kData) + "missing field `sender`"},
      {R"([false,"bot","hi"])", ""},
  });
  check<MotdDocument>({
      {R"({"body":""})", ""},
      {R"({"mo\u0074d":"x"})", std::string(kData) + "motd: unknown field `motd`, expected `body`"},
  });
  check<OpenNapTlsDocument>({
      {R"({"enabled":true,"comment":"x"})", std::string(kData) + "comment: unknown field `comment`, expected `enabled`"},
      {R"({"enabled":"yes"})", std::string(kData) + "enabled: invalid type"},
  });
}

TEST(CommunityDocuments, ChannelDefaultsAndTheFilenameList) {
  const std::string required =
      R"("showOperators":true,"inviteAlias":"","policyRevision":1,"userChannelMembershipCap":16,)"
      R"("serverChannelCountCap":0,"channelMessageByteLimit":1,"channelCreationEnabled":true,)"
      R"("channelRtfEnabled":false,"keywordFileAutojoinEnabled":false,"keywordFileAutojoinPrefix":"",)"
      R"("chatFloodEnabled":false,"chatFloodWindowSeconds":0,"chatFloodSameMessageCount":0,)"
      R"("chatFloodTotalMessageCount":0,"chatFloodMuteMinutes":0)";
  auto read = json::read_request_body<ChannelSettingsDocument>("application/json", "{" + required + "}");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_TRUE(read->anonymous_leech_identity);
  EXPECT_EQ(read->anonymous_user_cap, 1000);
  EXPECT_TRUE(read->prepend_channel_hash);
  EXPECT_FALSE(read->listall_for_users);
  EXPECT_FALSE(read->force_enter_enabled);
  EXPECT_TRUE(read->force_enter_confinement_enabled);
  EXPECT_TRUE(read->force_enter_rules.empty());
  EXPECT_TRUE(read->chat_timestamp);
  EXPECT_TRUE(read->channel_log_enabled);
  EXPECT_EQ(read->channel_log_retention_days, 90u);
  check<ChannelSettingsDocument>({
      {"{}", std::string(kData) + "missing field `showOperators`"},
      {"[true,\"\",1,0,0,1,true]",
       std::string(kData) + "invalid length 9, expected struct ChannelSettingsDocument with 27 elements"},
      {"{" + required + R"(,"chatFlood":1})", std::string(kData) + "chatFlood: unknown field `chatFlood`"},
      {R"({"userChannelMembershipCap":256})",
       std::string(kData) + "userChannelMembershipCap: invalid value: integer `256`, expected u8"},
      {R"({"policyRevision":-1})", std::string(kData) + "policyRevision: invalid value"},
      {R"({"forceEnterRules":[{"channelName":"#a","levels":["console"]}]})",
       std::string(kData) + "forceEnterRules[0].levels[0]: unknown variant `console`"},
  });
  check<FilenameBlocklistSettingsDocument>({
      {R"([["abc"],true])", ""},
      {R"({"rules":["a"],"enabled":true})", ""},
      {R"({"enabled":true})", std::string(kData) + "missing field `rules`"},
      {R"({"rules":["abc"]})", std::string(kData) + "missing field `enabled`"},
      {R"({"rules":["abc",5],"enabled":true})", std::string(kData) + "rules[1]: invalid type: integer `5`"},
      {R"([true,["abc"]])", std::string(kData) + "[0]: invalid type: boolean `true`, expected a sequence"},
      {R"([["abc"]])", std::string(kData) + "invalid length 1, expected struct FilenameBlocklistSettingsDocument"},
  });
}

}  // namespace
}  // namespace korvane::admin_settings_families
