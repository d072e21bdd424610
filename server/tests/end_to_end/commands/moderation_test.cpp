// Over the real binary, the operator commands on a named user: an Elite bans a User (a User may
// not), the ban keeps that user out at login and shows in the ban list, is changed and lifted;
// the Elite registers an unregistered online user, who then logs in with the password it had,
// changes a User's password, which from then on is the only one that logs in, and changes that
// user's link speed, which whois shows.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace moderation_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kBanAddType = 612;
constexpr std::uint16_t kBanRemoveType = 614;
constexpr std::uint16_t kBanListType = 615;
constexpr std::uint16_t kBanListEntryType = 616;
constexpr std::uint16_t kSetUserPasswordType = 753;
constexpr std::uint16_t kSetUserSpeedType = 625;
constexpr std::uint16_t kChangeBanType = 8117;
constexpr std::uint16_t kRegisterUserType = 10200;
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kWhoisOnlineType = 604;

class ModerationEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "alpha", "apass", 4);
          store_account(database, "bravo", "bpass", 1);
          store_account(database, "charlie", "cpass", 1);
        }));
  }

  // The ban-list entries (616) the client is sent for a 615, up to the closing 615.
  std::vector<std::string> ban_list(LoopbackFrameConnection& client) {
    EXPECT_TRUE(client.send(kBanListType, ""));
    std::vector<std::string> entries;
    const auto frames = client.frames_until(kBanListType, 10s);
    EXPECT_TRUE(frames) << server->err_text();
    if (!frames) return entries;
    for (const auto& frame : *frames) {
      if (frame.type == kBanListEntryType) entries.push_back(frame.payload);
    }
    return entries;
  }

  bool logs_in(std::string_view nick, std::string_view password) {
    const auto answer = login_answer_once_free(nick, password);
    EXPECT_TRUE(answer) << server->err_text();
    return answer && answer->type == kLoginAckType;
  }
};

TEST_F(ModerationEndToEnd, AnEliteBansRegistersAndChangesUsersAUserMayNot) {
  auto alpha = log_in("alpha", "apass");
  auto bravo = log_in("bravo", "bpass");
  auto charlie = log_in("charlie", "cpass");
  auto delta = log_in("delta", "dpass");
  ASSERT_FALSE(HasFailure());

  // A User may not ban.
  ASSERT_TRUE(charlie->send(kBanAddType, "bravo spam 3600"));
  // (Other notices, such as the login's point balance, may come first.)
  const auto refused = charlie->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kNoticeType && frame.payload == "permission denied"; },
      10s);
  EXPECT_TRUE(refused) << server->err_text();
  EXPECT_TRUE(ban_list(*alpha).empty());

  // The Elite's ban keeps bravo out once bravo's session is gone (a ban disconnects nobody).
  ASSERT_TRUE(alpha->send(kBanAddType, "bravo spam 3600"));
  const auto listed = ban_list(*alpha);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].starts_with("bravo * \"spam\" ")) << listed[0];
  EXPECT_TRUE(listed[0].ends_with(" 3600")) << listed[0];
  bravo.reset();
  EXPECT_FALSE(logs_in("bravo", "bpass"));

  // Changed to permanent with another reason, then lifted: bravo is back.
  ASSERT_TRUE(alpha->send(kChangeBanType, "bravo 0 \"changed reason\""));
  const auto changed = ban_list(*alpha);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_TRUE(changed[0].starts_with("bravo * \"changed reason\" ")) << changed[0];
  EXPECT_TRUE(changed[0].ends_with(" 0")) << changed[0];
  ASSERT_TRUE(alpha->send(kBanRemoveType, "bravo"));
  EXPECT_TRUE(ban_list(*alpha).empty());
  bravo = log_in("bravo", "bpass");
  ASSERT_FALSE(HasFailure());

  // delta, online without an account, is registered with the password it logged in with.
  ASSERT_TRUE(alpha->send(kRegisterUserType, "delta"));
  EXPECT_TRUE(ban_list(*alpha).empty());  // the registration is done once the next command answers
  delta.reset();
  EXPECT_FALSE(logs_in("delta", "other"));
  EXPECT_TRUE(logs_in("delta", "dpass"));

  // bravo's new password is the only one that logs in.
  ASSERT_TRUE(alpha->send(kSetUserPasswordType, "bravo fresh-pass"));
  EXPECT_TRUE(ban_list(*alpha).empty());
  bravo.reset();
  EXPECT_FALSE(logs_in("bravo", "bpass"));
  bravo = log_in("bravo", "fresh-pass");
  ASSERT_FALSE(HasFailure());

  // bravo's link speed as whois shows it.
  ASSERT_TRUE(alpha->send(kSetUserSpeedType, "bravo 7"));
  EXPECT_TRUE(ban_list(*alpha).empty());
  ASSERT_TRUE(charlie->send(kWhoisType, "bravo"));
  const auto whois = next_of_type(*charlie, kWhoisOnlineType);
  ASSERT_TRUE(whois) << server->err_text();
  EXPECT_TRUE(whois->payload.ends_with(" 7 \"e2e-client 1.0\"")) << whois->payload;

  stop();
}

}  // namespace moderation_end_to_end
}  // namespace korvane::end_to_end
