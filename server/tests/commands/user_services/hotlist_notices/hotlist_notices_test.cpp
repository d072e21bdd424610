#include "commands/user_services/hotlist_notices/hotlist_notices.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "../../../state/session_registry/registry_test_support.hpp"

namespace korvane::user_services {
namespace {

using namespace session_registry::testing;
using session_registry::SessionHandle;

// Watchers of "cat": a User (CP932), a Moderator (UTF-8) and a User whose entry cannot be shown
// in CP932.
class HotlistNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watch(online("ann", 1, 1, false), "Cat");
    watch(online("mod", 2, 2, true), "CAT");
    watch(online("sam", 3, 1, false), "cat\xE2\x98\x83");
    online("cat", 4, 1, true);
  }

  SessionHandle online(const std::string& key, std::uint8_t n, std::uint8_t level, bool utf8) {
    auto handle = registry->reserve_additional_session(key, session_id(n)).value();
    auto channel = session_registry::create_client_egress(6400);
    auto identity = identity_of(key, level, account(n));
    identity.utf8_text = utf8;
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                             .identity = identity,
                                                                             .login_password = std::nullopt,
                                                                             .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.emplace_back(std::move(channel.receiver));
    return handle;
  }

  void watch(const SessionHandle& handle, std::string shown) {
    ASSERT_TRUE(registry->add_hotlist_entry(handle, "cat", std::move(shown), 0).has_value());
  }

  // "ann: <payload>" for every frame queued on the three watchers, in watcher order.
  std::vector<std::string> told() {
    std::vector<std::string> lines;
    const char* names[] = {"ann", "mod", "sam"};
    for (std::size_t i = 0; i < 3; ++i) {
      while (auto message = receivers[i].try_take()) {
        for (const auto& frame : message->frames) {
          lines.push_back(std::string(names[i]) + ": " + std::to_string(static_cast<unsigned char>(frame.view()[2]) |
                                                                   (static_cast<unsigned char>(frame.view()[3]) << 8)) +
                          " " + std::string(frame.view().substr(4)));
        }
      }
    }
    return lines;
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::vector<session_registry::EgressReceiver> receivers;
};

TEST_F(HotlistNoticesTest, EachWatcherIsToldInItsOwnSpellingAsTheFlagsAllow) {
  struct Case {
    const char* what;
    HotlistChange change;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {"logs in", {"cat", true, 3, false, false}, {"ann: 209 Cat 3", "mod: 209 CAT 3"}},
      {"logs out", {"Cat", false, 0, false, false}, {"ann: 210 Cat", "mod: 210 CAT"}},
      {"cloaked logs out", {"cat", false, 0, true, false}, {"mod: 210 CAT"}},
      {"cloaks", {"cat", false, 0, false, true}, {"ann: 210 Cat"}},
      {"uncloaks", {"cat", true, 5, false, true}, {"ann: 209 Cat 5"}},
      {"nobody watches", {"dog", true, 0, false, false}, {}},
  };
  for (const auto& c : cases) {
    std::ostringstream diagnostics;
    notify_hotlist_watchers({registry, 2048, nullptr}, c.change, diagnostics);
    EXPECT_EQ(told(), c.told) << c.what;
    // Sam's entry has no CP932 form: skipped with a line whenever Sam would have been told.
    const bool sam_skipped = !(c.change.cloaked_departure && !c.change.signed_on) && c.change.user_name != "dog";
    EXPECT_EQ(diagnostics.str(), sam_skipped ? "KORVANE_HOTLIST_DEGRADED recipient-encoding\n" : "") << c.what;
  }
}

}  // namespace
}  // namespace korvane::user_services
