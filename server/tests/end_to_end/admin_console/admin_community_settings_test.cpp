// The second group of settings families over the real binary through the loopback bypass, with
// real clients: a saved MOTD and login notice reach the next login, a too long MOTD line is
// refused, a lowered membership cap refuses the next join and parts nobody, a denied password
// is refused at registration, a blacklisted fragment at login, the blacklist switch reaches a
// hot-list add of a running session, and of two administrators saving the user-id blacklist from
// one revision exactly one wins.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/admin_settings_http.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "state/channels/store/channel_store.hpp"

namespace korvane::end_to_end {
namespace admin_community_settings_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kJoinAck = 405;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kErrorNotice = 404;
constexpr std::uint16_t kPrivateMessage = 205;
constexpr std::uint16_t kMotdLine = 621;
constexpr std::uint16_t kRegisterUser = 10200;
constexpr std::uint16_t kBanList = 615;
constexpr std::uint16_t kHotlistAdd = 207;
constexpr std::uint16_t kHotlistAck = 301;
constexpr std::uint16_t kHotlistRefused = 302;

class AdminCommunitySettingsEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [this](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          if (announcing) {
            settings.announcement_enabled = true;
            settings.announcement_interval_days = 1;
            settings.announcement_max_deliveries = 1;
            settings.announcement_sender = "Herald";
            settings.announcement_body = "First news";
          }
        },
        [](const db::MainDatabase& database) {
          store_account(database, "keeper", "keeper-secret", 2);
          const auto current = channel::load_registered_channels(database);
          ASSERT_TRUE(current.has_value());
          std::vector<channel::RegisteredChannel> channels;
          for (const char* name : {"#one", "#two", "#three"}) {
            auto made = channel::new_registered_channel(name, "Topic", false, 1, 100);
            ASSERT_TRUE(made.has_value());
            channels.push_back(*made);
          }
          ASSERT_TRUE(channel::replace_registered_channels(database, current->revision, channels).has_value());
        }));
    ASSERT_NO_FATAL_FAILURE(serve_console());
  }
  void TearDown() override {
    if (server) stop();
  }

  bool announcing = false;  // the data root starts with an announcement due once per user

  HttpAnswer get(std::string_view family) { return get_settings_family(admin_port, family); }
  HttpAnswer put(std::string_view family, const std::string& revision, std::string_view body) {
    return put_settings_family(admin_port, family, revision, body);
  }
  static std::string revision_of(const HttpAnswer& answer) { return revision_in_body(answer.body); }
  // The family's document as its GET answers it, without its revision, one value replaced.
  std::string changed_document(std::string_view family, std::string_view key, std::string_view value) {
    std::string body = get(family).body;
    const std::string revision = "\"revision\":" + revision_of(get(family)) + ",";
    if (const auto at = body.find(revision); at != std::string::npos) body.erase(at, revision.size());
    const std::string marker = "\"" + std::string(key) + "\":";
    const auto at = body.find(marker);
    if (at == std::string::npos) return body;
    const auto start = at + marker.size();
    const auto end = body.find_first_of(",}", start);
    return body.replace(start, end - start, value);
  }
  // The first answer to a join: 405 when admitted, the refusal notice otherwise.
  static std::optional<LoopbackFrame> join_answer(LoopbackFrameConnection& client, std::string_view channel) {
    EXPECT_TRUE(client.send(kJoin, channel));
    return client.next_matching(
        [](const LoopbackFrame& frame) { return frame.type == kJoinAck || frame.type == kErrorNotice; }, 10s);
  }
};

TEST_F(AdminCommunitySettingsEndToEnd, TheMotdAndTheLoginNoticeReachTheNextLogin) {
  const HttpAnswer motd = get("motd");
  ASSERT_EQ(motd.status, 200) << motd.body;
  // A line one byte over the limit: 400 with both numbers, and nothing changes.
  const HttpAnswer too_long = put("motd", revision_of(motd), R"({"body":"short\n)" + std::string(8193, 'm') + "\"}");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(too_long.body, R"({"error":"payload_too_large","limit":8192,"size":8193})");
  EXPECT_EQ(get("motd").body, motd.body);

  // A NUL byte would end the text at the client: every community text holding one is refused.
  struct RefusedCase {
    const char* family;
    std::string body;
    const char* refusal;  // what the answer says
  };
  const RefusedCase refused_cases[] = {
      {"motd", R"({"body":"before\u0000after"})", "invalid_motd_settings"},
      {"login-notice", R"({"enabled":true,"sender":"Greeter","body":"hi\u0000there"})", "invalid_login_notice_settings"},
      {"announcement", R"({"enabled":true,"intervalDays":6,"maxDeliveries":1,"sender":"Herald","body":"a\u0000b"})",
       "invalid_announcement_settings"},
      // Keys are matched whole and case by case: a key of the other document, or one in
      // another letter case, refuses the request.
      {"consent",
       R"({"enabled":true,"body":"b","acceptPhrase":"yes","chatBlock":true,"transferBlock":false,)"
       R"("mistypeBanEnabled":true,"mistypeBanAttempts":9,"mistypeBanHours":24,"retentionDays":7,"sender":"Herald"})",
       "unknown field `sender`, expected one of `enabled`, `body`, `acceptPhrase`, `chatBlock`, `transferBlock`, "
       "`mistypeBanEnabled`, `mistypeBanAttempts`, `mistypeBanHours`, `retentionDays`"},
      {"announcement", R"({"Enabled":true,"intervalDays":6,"maxDeliveries":1,"sender":"Herald","body":"x"})",
       "unknown field `Enabled`"},
  };
  for (const auto& c : refused_cases) {
    const HttpAnswer before = get(c.family);
    const HttpAnswer refused = put(c.family, revision_of(before), c.body);
    EXPECT_EQ(refused.status, 422) << c.family << " " << refused.body;
    EXPECT_NE(refused.body.find(c.refusal), std::string::npos) << c.family << " " << refused.body;
    EXPECT_EQ(get(c.family).body, before.body) << c.family;
  }

  const HttpAnswer saved = put("motd", revision_of(motd), R"({"body":"First e2e line\r\n;a comment\nSecond e2e line"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("sentPayload":{"limit":8192,"size":15})"), std::string::npos) << saved.body;
  const HttpAnswer notice = get("login-notice");
  const HttpAnswer notice_saved =
      put("login-notice", revision_of(notice), R"({"enabled":true,"sender":"Greeter","body":"hello\nthere"})");
  ASSERT_EQ(notice_saved.status, 200) << notice_saved.body;

  LoopbackFrameConnection client(port);
  ASSERT_TRUE(client.send(2, client_login_payload("reader")));
  std::vector<std::string> lines;
  std::optional<std::string> notice_text;
  while (auto frame = client.next(10s)) {
    if (frame->type == kMotdLine) lines.push_back(frame->payload);
    if (frame->type == kPrivateMessage) notice_text = frame->payload;
    if (notice_text && !lines.empty() && lines.back() == "Second e2e line") break;
  }
  EXPECT_EQ(notice_text, "Greeter hello\r\nthere");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"First e2e line", "Second e2e line"}));
  for (const auto& line : lines) EXPECT_EQ(line.find("comment"), std::string::npos) << line;
}

TEST_F(AdminCommunitySettingsEndToEnd, ALoweredMembershipCapRefusesTheNextJoinAndPartsNobody) {
  auto alice = log_in("alice");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  for (const char* channel : {"#one", "#two"}) {
    const auto joined = join_answer(*alice, channel);
    ASSERT_TRUE(joined && joined->type == kJoinAck) << channel << server->err_text();
  }
  ASSERT_TRUE(join_answer(*bob, "#two"));

  // A cap of 16 is the family's 400 and changes nothing.
  const HttpAnswer before = get("channel");
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_EQ(put("channel", revision_of(before), changed_document("channel", "userChannelMembershipCap", "16")).body,
            R"({"error":"invalid_channel_settings"})");
  // A stale policy revision is 412 however current If-Match is.
  EXPECT_EQ(put("channel", revision_of(before), changed_document("channel", "policyRevision", "0")).status, 412);
  EXPECT_EQ(get("channel").body, before.body);

  const HttpAnswer lowered =
      put("channel", revision_of(before), changed_document("channel", "userChannelMembershipCap", "1"));
  ASSERT_EQ(lowered.status, 200) << lowered.body;
  EXPECT_TRUE(lowered.body.ends_with(R"("userChannelMembershipCap":1})")) << lowered.body;

  const auto refused = join_answer(*alice, "#three");
  ASSERT_TRUE(refused) << server->err_text();
  EXPECT_EQ(refused->type, kErrorNotice) << refused->payload;
  // Still a member of both: what bob says in #two reaches her.
  ASSERT_TRUE(bob->send(kPublic, "#two still here?"));
  const auto heard = next_of_type(*alice, kPublicDelivered);
  ASSERT_TRUE(heard) << server->err_text();
  EXPECT_EQ(heard->payload, "#two bob still here?");
}

TEST_F(AdminCommunitySettingsEndToEnd, PasswordRulesAndTheUserIdBlacklistReachTheClients) {
  const HttpAnswer rules = get("password-rules");
  ASSERT_EQ(rules.status, 200) << rules.body;
  const HttpAnswer saved = put("password-rules", revision_of(rules),
                               R"({"minimumLengthEnabled":true,"minimumLength":4,"deniedPasswords":["hunter22"]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("deniedPasswords":["hunter22"])"), std::string::npos) << saved.body;

  auto keeper = log_in("keeper", "keeper-secret");
  ASSERT_FALSE(HasFailure());
  // The ban list's answer marks the end of each registration, which answers nothing of its own.
  const auto register_user = [&](std::string_view arguments) {
    ASSERT_TRUE(keeper->send(kRegisterUser, arguments));
    ASSERT_TRUE(keeper->send(kBanList, ""));
    ASSERT_TRUE(keeper->frames_until(kBanList, 10s)) << server->err_text();
  };
  register_user("carol hunter22");
  register_user("dave goodpass1");
  // The denied password registered nobody: carol logs in with any password; dave only with his.
  EXPECT_TRUE(log_in("carol", "anything-else"));
  EXPECT_FALSE(HasFailure());
  LoopbackFrameConnection impostor(port);
  ASSERT_TRUE(impostor.send(2, client_login_payload("dave", "not-his")));
  const auto dave = impostor.next(10s);
  ASSERT_TRUE(dave) << server->err_text();
  EXPECT_EQ(dave->type, 0) << dave->payload;

  const HttpAnswer blacklist = get("user-id-blacklist");
  ASSERT_EQ(blacklist.status, 200) << blacklist.body;
  const HttpAnswer listed =
      put("user-id-blacklist", revision_of(blacklist), R"({"enabled":true,"fragments":["evil"]})");
  ASSERT_EQ(listed.status, 200) << listed.body;
  LoopbackFrameConnection evil(port);
  ASSERT_TRUE(evil.send(2, client_login_payload("notevilbob")));
  const auto answer = evil.next(10s);
  ASSERT_TRUE(answer) << server->err_text();
  EXPECT_EQ(answer->type, 0) << answer->payload;
}

// A session logged in before the saves: each save of the switch reaches its next hot-list add of
// a name holding a listed fragment, on and off, without a restart.
TEST_F(AdminCommunitySettingsEndToEnd, TheBlacklistSwitchReachesTheHotListOfARunningSession) {
  auto watcher = log_in("watcher");
  ASSERT_FALSE(HasFailure());
  struct Step {
    const char* body;
    std::uint16_t answer;
  };
  const Step steps[] = {
      {R"({"enabled":true,"fragments":["evil"]})", kHotlistRefused},
      {R"({"enabled":false,"fragments":["evil"]})", kHotlistAck},
      {R"({"enabled":true,"fragments":["evil"]})", kHotlistRefused},
  };
  for (const Step& step : steps) {
    const HttpAnswer saved = put("user-id-blacklist", revision_of(get("user-id-blacklist")), step.body);
    ASSERT_EQ(saved.status, 200) << saved.body;
    ASSERT_TRUE(watcher->send(kHotlistAdd, "notevilbob"));
    const auto answer = watcher->next_matching(
        [](const LoopbackFrame& frame) { return frame.type == kHotlistAck || frame.type == kHotlistRefused; }, 10s);
    ASSERT_TRUE(answer) << server->err_text();
    EXPECT_EQ(answer->type, step.answer) << step.body;
    EXPECT_EQ(answer->payload, "notevilbob");
  }
}

TEST_F(AdminCommunitySettingsEndToEnd, OfTwoBlacklistSavesFromOneRevisionOneWins) {
  const HttpAnswer read = get("user-id-blacklist");
  ASSERT_EQ(read.status, 200) << read.body;
  const std::string revision = revision_of(read);
  HttpAnswer first;
  HttpAnswer second;
  std::thread one([&] { first = put("user-id-blacklist", revision, R"({"enabled":true,"fragments":["first"]})"); });
  std::thread two([&] { second = put("user-id-blacklist", revision, R"({"enabled":true,"fragments":["second"]})"); });
  one.join();
  two.join();
  ASSERT_EQ((first.status == 200) + (second.status == 200), 1) << first.body << " / " << second.body;
  const HttpAnswer& winner = first.status == 200 ? first : second;
  const HttpAnswer& loser = first.status == 200 ? second : first;
  EXPECT_EQ(loser.status, 412);
  EXPECT_EQ(loser.body, R"({"error":"revision_conflict"})");
  EXPECT_EQ(get("user-id-blacklist").body, winner.body);
  // The winner's list is the running one too.
  const std::string fragment = first.status == 200 ? "first" : "second";
  LoopbackFrameConnection client(port);
  ASSERT_TRUE(client.send(2, client_login_payload(fragment + "comer")));
  const auto answer = client.next(10s);
  ASSERT_TRUE(answer) << server->err_text();
  EXPECT_EQ(answer->type, 0) << answer->payload;
}

class AnnouncementEndToEnd : public AdminCommunitySettingsEndToEnd {
 protected:
  AnnouncementEndToEnd() { announcing = true; }
};

// The delivery round runs once a minute: the first round delivers the text once, a changed body
// clears the deliveries, and the next round delivers the new text to the same user.
TEST_F(AnnouncementEndToEnd, AChangedAnnouncementIsDeliveredAgain) {
  constexpr std::uint16_t kAnnouncement = 628;
  auto reader = log_in("reader");
  ASSERT_FALSE(HasFailure());
  const auto first = next_of_type(*reader, kAnnouncement, 90s);
  ASSERT_TRUE(first) << server->err_text();
  EXPECT_NE(first->payload.find("First news"), std::string::npos) << first->payload;

  const HttpAnswer current = get("announcement");
  ASSERT_EQ(current.status, 200) << current.body;
  const HttpAnswer changed = put("announcement", revision_of(current),
                                 R"({"enabled":true,"intervalDays":1,"maxDeliveries":1,"sender":"Herald",)"
                                 R"("body":"Second news"})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  const auto second = next_of_type(*reader, kAnnouncement, 90s);
  ASSERT_TRUE(second) << server->err_text();
  EXPECT_NE(second->payload.find("Second news"), std::string::npos) << second->payload;
}

}  // namespace admin_community_settings_end_to_end
}  // namespace korvane::end_to_end
