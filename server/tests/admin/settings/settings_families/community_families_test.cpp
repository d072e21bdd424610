// The community families over a real main database: the payload measures at and just past the
// record's limit, the replies' `sentPayload`, the 422 refusals of the setters and of the reader,
// an announcement body change restarting its deliveries, and that no refusal stores anything.

#include <gtest/gtest.h>

#include "admin/settings/settings_families/sent_payload.hpp"
#include "family_routes_fixture.hpp"
#include "storage/db/statement.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminResponse;
using fixture::FamilyRoutesTest;
using fixture::repeated;

TEST(SentPayload, NoticesAndMotdLinesMeasureTheLargerWireForm) {
  const struct {
    std::string name;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"a bare LF counts as CR LF", notice_payload_size(true, "bot", "a\nb"), 8},
      {"a bare CR too", notice_payload_size(true, "bot", "a\rb"), 8},
      {"CR LF stays two bytes", notice_payload_size(true, "bot", "a\r\nb"), 8},
      {"a disabled notice measures nothing", notice_payload_size(false, "bot", "text"), std::nullopt},
      {"an empty body measures nothing", notice_payload_size(true, "bot", ""), std::nullopt},
      {"white space alone is measured", notice_payload_size(true, "bot", " "), 5},
      {"Japanese by its UTF-8 length", notice_payload_size(true, "b", "\xE3\x81\x82"), 5},
      {"no CP932 form: UTF-8 alone", notice_payload_size(true, "b", "\xF0\x9F\x98\x80"), 6},
      {"an empty MOTD", motd_payload_size(""), std::nullopt},
      {"comment lines only", motd_payload_size(";" + std::string(9000, 'x') + "\n;y\n"), std::nullopt},
      {"the largest line", motd_payload_size("ab\nabcdef\n;" + std::string(100, 'x') + "\nabc"), 6},
      {"an empty line measures 0", motd_payload_size("\n;x"), 0},
      {"a CR before LF is not counted", motd_payload_size("abc\r\nde\r\n"), 3},
      {"a blank before ';' is no comment", motd_payload_size(" ;abc"), 5},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}

class CommunityFamiliesTest : public FamilyRoutesTest {
 protected:
  AdminResponse put(std::string_view target, std::string body) {
    return call(handlers, "PUT", target, std::move(body), record_revision());
  }
  std::int64_t deliveries() {
    auto connection = database->reader();
    return connection ? db::testing::count(*connection, "SELECT COUNT(*) FROM announcement_delivery") : -1;
  }
  static std::string notice(bool enabled, std::string_view sender, std::string_view body) {
    return std::string(R"({"enabled":)") + (enabled ? "true" : "false") + R"(,"sender":")" + std::string(sender) +
           R"(","body":")" + std::string(body) + "\"}";
  }
  static std::string announcement(std::string_view body, int interval = 6, int deliveries = 1,
                                  std::string_view sender = "News") {
    return R"({"enabled":true,"intervalDays":)" + std::to_string(interval) + R"(,"maxDeliveries":)" +
           std::to_string(deliveries) + R"(,"sender":")" + std::string(sender) + R"(","body":")" +
           std::string(body) + "\"}";
  }
  static std::string consent(bool enabled, std::string_view phrase, std::string_view body, bool ban = true,
                             int attempts = 9, int hours = 24, int retention = 7) {
    return std::string(R"({"enabled":)") + (enabled ? "true" : "false") + R"(,"body":")" + std::string(body) +
           R"(","acceptPhrase":")" + std::string(phrase) + R"(","chatBlock":true,"transferBlock":false,)" +
           R"("mistypeBanEnabled":)" + (ban ? "true" : "false") + R"(,"mistypeBanAttempts":)" +
           std::to_string(attempts) + R"(,"mistypeBanHours":)" + std::to_string(hours) + R"(,"retentionDays":)" +
           std::to_string(retention) + "}";
  }
};

TEST_F(CommunityFamiliesTest, APayloadOfTheLimitPassesAndOneByteMoreIsRefused) {
  // The default limit is 8192; "bot " takes four bytes of the login notice's payload.
  const std::string at_limit = notice(true, "bot", std::string(8188, 'x'));
  const std::string past = notice(true, "bot", std::string(8189, 'x'));
  const auto before = stored();
  const AdminResponse refused = put(kRouteLoginNotice, past);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"payload_too_large","limit":8192,"size":8193})");
  EXPECT_EQ(stored().settings, before.settings);
  EXPECT_EQ(stored().revision, before.revision);

  const AdminResponse saved = put(kRouteLoginNotice, at_limit);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(saved.body.ends_with(R"(,"sentPayload":{"size":8192,"limit":8192}})")) << saved.body.substr(0, 80);
  EXPECT_EQ(call(handlers, "GET", kRouteLoginNotice).body, saved.body);

  // One MOTD line at the limit passes, one past it does not, however short the others are.
  EXPECT_EQ(put(kRouteMotd, R"({"body":"a\n)" + std::string(8192, 'm') + R"(\nb"})").status, 200);
  const AdminResponse long_line = put(kRouteMotd, R"({"body":"a\n)" + std::string(8193, 'm') + R"("})");
  EXPECT_EQ(long_line.body, R"({"error":"payload_too_large","limit":8192,"size":8193})");
  // A disabled notice is never measured.
  const AdminResponse disabled = put(kRouteLoginNotice, notice(false, "bot", std::string(20000, 'x')));
  ASSERT_EQ(disabled.status, 200);
  EXPECT_EQ(disabled.body.find("sentPayload"), std::string::npos);
}

TEST_F(CommunityFamiliesTest, RepliesKeepTheFamilyKeyOrderAndOmitAnUnmeasuredPayload) {
  const std::string revision = record_revision();
  const std::string next = std::to_string(std::stoll(revision) + 1);
  EXPECT_EQ(call(handlers, "GET", kRouteLevelNames).body,
            R"({"revision":)" + revision +
                R"(,"roleDisplayNames":["Leech","User","Moderator","Admin","Elite","Console"]})");
  const AdminResponse motd = put(kRouteMotd, R"({"body":";only\r\n;comments"})");
  EXPECT_EQ(motd.body, R"({"revision":)" + next + R"(,"body":";only\r\n;comments"})");
  const AdminResponse tls = call(handlers, "GET", kRouteOpenNapTls);
  EXPECT_EQ(tls.body, R"({"revision":)" + next + R"(,"enabled":true})");
  // The value already stored still saves and moves the revision on.
  const AdminResponse same = put(kRouteOpenNapTls, R"({"enabled":true})");
  EXPECT_EQ(same.body, R"({"revision":)" + std::to_string(std::stoll(next) + 1) + R"(,"enabled":true})");
  const AdminResponse consented = put(kRouteConsent, consent(true, "  yes  ", "say {phrase} or {phrase}"));
  ASSERT_EQ(consented.status, 200) << consented.body;
  // The phrase is stored trimmed; the notice comes from the login-notice sender "LoginIMBot".
  EXPECT_NE(consented.body.find(R"("acceptPhrase":"yes",)"), std::string::npos) << consented.body;
  EXPECT_TRUE(consented.body.ends_with(R"("retentionDays":7,"sentPayload":{"size":25,"limit":8192}})"))
      << consented.body;
  // The login-notice sender is the consent notice's too: its change moves the consent measure.
  const AdminResponse sender = put(kRouteLoginNotice, notice(false, "Keeper", ""));
  ASSERT_EQ(sender.status, 200) << sender.body;
  EXPECT_NE(call(handlers, "GET", kRouteConsent).body.find(R"("sentPayload":{"size":21,)"), std::string::npos);
  // 64 characters, two-byte ones counted once, pass; a disabled consent has no measure.
  const AdminResponse long_phrase = put(kRouteConsent, consent(false, repeated("\xE3\x81\x82", 64), ""));
  ASSERT_EQ(long_phrase.status, 200) << long_phrase.body;
  EXPECT_EQ(long_phrase.body.find("sentPayload"), std::string::npos);
}

TEST_F(CommunityFamiliesTest, RefusalsAnswer422AndStoreNothing) {
  const struct {
    std::string name;
    std::string_view target;
    std::string body;
    int status;
    std::string reply;  // the start of the body
  } cases[] = {
      {"five names", kRouteLevelNames, R"({"roleDisplayNames":["a","b","c","d","e"]})", 422,
       "Failed to deserialize the JSON body into the target type: roleDisplayNames: invalid length 5, expected an "
       "array of length 6"},
      {"seven names", kRouteLevelNames, R"({"roleDisplayNames":["a","b","c","d","e","f","g"]})", 400,
       "Failed to parse the request body as JSON"},
      {"names equal but for case", kRouteLevelNames,
       R"({"roleDisplayNames":["Leech","User","Mod","admin","Admin","Console"]})", 422,
       R"({"error":"invalid_level_names"})"},
      {"an empty name", kRouteLevelNames, R"({"roleDisplayNames":["","User","Mod","Admin","Elite","Console"]})",
       422, R"({"error":"invalid_level_names"})"},
      {"a tab in a name", kRouteLevelNames,
       R"({"roleDisplayNames":["Le\tech","User","Mod","Admin","Elite","Console"]})", 422,
       R"({"error":"invalid_level_names"})"},
      {"U+0085 in a name", kRouteLevelNames,
       "{\"roleDisplayNames\":[\"Le\xC2\x85" "ech\",\"User\",\"Mod\",\"Admin\",\"Elite\",\"Console\"]}", 422,
       R"({"error":"invalid_level_names"})"},
      {"an interval of 0", kRouteAnnouncement, announcement("x", 0), 422,
       R"({"error":"invalid_announcement_settings"})"},
      {"no deliveries", kRouteAnnouncement, announcement("x", 6, 0), 422,
       R"({"error":"invalid_announcement_settings"})"},
      {"an interval past u16", kRouteAnnouncement, announcement("x", 65536), 422, "Failed to deserialize"},
      {"a sender with a blank", kRouteAnnouncement, announcement("x", 6, 1, "a b"), 422,
       R"({"error":"invalid_announcement_settings"})"},
      {"an empty sender, notice off", kRouteLoginNotice, notice(false, "", "x"), 422,
       R"({"error":"invalid_login_notice_settings"})"},
      {"a 51-byte sender", kRouteLoginNotice, notice(true, std::string(51, 's'), "x"), 422,
       R"({"error":"invalid_login_notice_settings"})"},
      {"a two-byte sender in ASCII mode", kRouteLoginNotice, notice(true, "\xE5\xA4\xAA", "x"), 422,
       R"({"error":"invalid_login_notice_settings"})"},
      {"retention 0, consent off", kRouteConsent, consent(false, "yes", "x", true, 9, 24, 0), 422,
       R"({"error":"invalid_consent_settings"})"},
      {"a mistype ban of 0 hours", kRouteConsent, consent(false, "yes", "x", true, 9, 0), 422,
       R"({"error":"invalid_consent_settings"})"},
      {"a tab inside the phrase", kRouteConsent, consent(false, "a\\tb", "x"), 422,
       R"({"error":"invalid_consent_settings"})"},
      {"65 characters", kRouteConsent, consent(false, repeated("\xE3\x81\x82", 65), "x"), 422,
       R"({"error":"invalid_consent_settings"})"},
      {"enabled with a blank body", kRouteConsent, consent(true, "yes", " \\n "), 422,
       R"({"error":"invalid_consent_settings"})"},
      {"the stored form's extra key", kRouteConsent, R"({"acceptPhrases":[]})", 422,
       "Failed to deserialize the JSON body into the target type: acceptPhrases: unknown field `acceptPhrases`"},
      {"an unknown MOTD key", kRouteMotd, R"({"motd":"x"})", 422,
       "Failed to deserialize the JSON body into the target type: motd: unknown field `motd`, expected `body`"},
      {"a consent body over the limit", kRouteConsent, consent(true, "yes", std::string(8200, 'c')), 400,
       R"({"error":"payload_too_large","limit":8192,"size":8211})"},
  };
  const auto before = stored();
  for (const auto& c : cases) {
    const AdminResponse reply = put(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_TRUE(reply.body.starts_with(c.reply)) << c.name << ": " << reply.body;
  }
  // A stale revision is checked at the save, after the setter and the measure passed.
  EXPECT_EQ(call(handlers, "PUT", kRouteMotd, R"({"body":"x"})", std::to_string(before.revision - 1)).status, 412);
  EXPECT_EQ(stored().settings, before.settings);
  EXPECT_EQ(stored().revision, before.revision);
  EXPECT_EQ(call(handlers, "GET", kRouteMotd, {}, std::nullopt, false).status, 401);
}

TEST_F(CommunityFamiliesTest, AChangedAnnouncementBodyRestartsItsDeliveries) {
  const auto add_delivery = [this] {
    auto connection = database->writer();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(db::execute_statement(*connection, "INSERT INTO announcement_delivery VALUES (X'01', 1, 0)", {}));
  };
  ASSERT_TRUE(put(kRouteAnnouncement, announcement("news of the day")).status == 200);
  add_delivery();
  const std::uint64_t first = stored().settings.announcement_revision;
  // Sender, interval and maximum change; the body does not: the deliveries stand.
  ASSERT_EQ(put(kRouteAnnouncement, announcement("news of the day", 3, 5, "Herald")).status, 200);
  EXPECT_EQ(deliveries(), 1);
  EXPECT_EQ(stored().settings.announcement_revision, first);
  // A refused change leaves them too.
  EXPECT_EQ(put(kRouteAnnouncement, announcement("news of the dax", 0)).status, 422);
  EXPECT_EQ(deliveries(), 1);
  // One character, or a trailing line break, is a new text.
  const AdminResponse changed = put(kRouteAnnouncement, announcement("news of the dax", 3, 5, "Herald"));
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_TRUE(changed.body.ends_with(R"("body":"news of the dax","sentPayload":{"size":22,"limit":8192}})"))
      << changed.body;
  EXPECT_EQ(deliveries(), 0);
  EXPECT_EQ(stored().settings.announcement_revision, first + 1);
  add_delivery();
  ASSERT_EQ(put(kRouteAnnouncement, announcement("news of the dax\\n", 3, 5, "Herald")).status, 200);
  EXPECT_EQ(deliveries(), 0);
  EXPECT_EQ(stored().settings.announcement_revision, first + 2);
}

}  // namespace
}  // namespace korvane::admin_settings_families
