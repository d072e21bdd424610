#include "commands/login/handlers/motd_reply.hpp"

#include "login_handlers_test_support.hpp"

namespace korvane::login_handlers {
namespace motd_reply_test {

using testing::LoginHandlerFixture;

class MotdReply : public LoginHandlerFixture {
 protected:
  MotdSources sources(std::string motd) {
    return MotdSources{.motd_text = [motd] { return std::optional<std::string>(motd); },
                       .statistics = [this]() -> rt::Awaitable<MotdStatistics> {
                         ++snapshots;
                         co_return MotdStatistics{.users_local = 7, .users = 12, .files = 30};
                       },
                       .counters = {},
                       .shown_name = "Hub",
                       .share_limits = {}};
  }

  std::vector<std::string> reply(const session_registry::SessionHandle& session, std::string motd) {
    const auto ctx = context();
    const auto from = sources(std::move(motd));
    std::vector<std::string> payloads;
    for (const auto& frame : run(build_motd_reply(ctx, from, session))) payloads.emplace_back(frame.view().substr(4));
    return payloads;
  }

  int snapshots = 0;
};

TEST_F(MotdReply, TheStatisticsAreTakenOnlyForATemplateThatNamesThem) {
  const auto user = online("joe", 1, {.level = 2});
  struct Case {
    std::string motd;
    std::string body;
    int snapshots;
  };
  const std::vector<Case> table{
      {"Hi $user$, you are $level$", "Hi joe, you are Moderator", 0},
      {"$users_local$ here, $gb_local_ex$", "7 here, 0", 1},
      // One snapshot for every statistics variable of the template.
      {"$users$ of $users$, $files$ files", "12 of 12, 30 files", 1},
  };
  for (const auto& row : table) {
    snapshots = 0;
    const auto lines = reply(user, row.motd);
    ASSERT_EQ(lines.size(), 3u) << row.motd;
    EXPECT_EQ(lines[2], row.body) << row.motd;
    EXPECT_EQ(snapshots, row.snapshots) << row.motd;
  }
}

TEST_F(MotdReply, AnEmptyTemplateGivesTheHeaderAndAHiddenMotdNothing) {
  const auto user = online("joe", 1);
  const auto lines = reply(user, "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "server: hub.example [Hub]");
  const auto hiding = online("amy", 2, {.hidden = kHideMotdCategory});
  EXPECT_TRUE(reply(hiding, "Hello").empty());
}

}  // namespace motd_reply_test
}  // namespace korvane::login_handlers
