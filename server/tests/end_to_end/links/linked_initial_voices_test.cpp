// A voice in a linked server's initial state kept by the server it links with: two real servers,
// the dialer (127.0.0.1) and the listener (127.0.0.2), each with the registered channel #music,
// moderated on the dialer. On the dialer, before the link forms, bob joins #music and the
// Moderator amod gives him a voice. Where #music is moderated on the listener too, once the link
// has formed the listener's console lists bob among #music's voices; either way it does after the
// dialer is gone and the listener has started again on its data root: the voice was written to
// its registered channel, whatever the channel's mode there.

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_initial_voices_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kMemberListType = 408;
constexpr std::uint16_t kVoiceGiveType = 10211;
constexpr auto kWait = 60s;

void music(const db::MainDatabase& database, bool moderated) {
  store_seeded_channels(database, {{.name = "#music",
                                    .topic = "quiet please",
                                    .edit = [moderated](channel::RegisteredChannel& channel) {
                                      channel.is_moderated = moderated;
                                    }}});
}

void moderated_music(const db::MainDatabase& database) { music(database, true); }

class LinkedInitialVoicesTest : public LinkedPairFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // Whether the server's console lists the channel #music with exactly these voices within the
  // bound, asked again between link notices or short spells; `last` keeps the last list read.
  bool music_voices_listed(PairServer& server, const std::string& voices, std::string& last) {
    // Signed in with the password turned on at the first sign-in, also after a restart.
    std::string failure;
    std::vector<std::string> session = sign_in_admin_again(server.admin_port_held.port(), failure);
    if (session.empty()) session = sign_in_admin(server.admin_port_held.port(), failure);
    EXPECT_FALSE(session.empty()) << failure;
    // The row of #music: from its name up to its voices, no other row's name between.
    const std::regex shape("\"name\":\"#music\"((?!\"name\":).)*\"voices\":\\[" + voices + "\\]");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const HttpAnswer answer = http_request(server.admin_port_held.port(), "GET", "/api/v1/admin/channels?limit=500",
                                             session, "");
      last = answer.body;
      if (answer.status == 200 && std::regex_search(answer.body, shape)) return true;
      (void)notice_heard(server, "\x01", 1s);
    }
    return false;
  }
};

TEST_P(LinkedInitialVoicesTest, AVoiceInTheDialersStateIsKeptByTheListenerAcrossARestart) {
  const bool moderated_on_listener = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
    add_link_row(database, listener.ip, listener.port(), true, "pair-secret");
    moderated_music(database);
    store_account(database, "amod", "apass", 2);
  }));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
    music(database, moderated_on_listener);
  }));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  auto bob = log_in_to(dialer, "bob");
  auto amod = log_in_to(dialer, "amod", "apass");
  ASSERT_FALSE(HasFailure());
  for (auto* member : {bob.get(), amod.get()}) {
    ASSERT_TRUE(member->send(kJoinType, "#music"));
    ASSERT_TRUE(member->next_matching([](const LoopbackFrame& f) { return f.type == kMemberListType; }, kWait));
  }
  ASSERT_TRUE(amod->send(kVoiceGiveType, "#music bob"));
  std::string last;
  ASSERT_TRUE(music_voices_listed(dialer, "\"bob\"", last)) << last << "\n" << dialer.process->err_text();

  ASSERT_NO_FATAL_FAILURE(serve(listener));
  const auto again = [&] {
    bob = log_in_to(dialer, "bob");
    ASSERT_TRUE(bob->send(kJoinType, "#music"));
    ASSERT_TRUE(bob->next_matching([](const LoopbackFrame& f) { return f.type == kMemberListType; }, kWait));
  };
  ASSERT_TRUE(dialer_linked(again)) << both_stderr();
  if (moderated_on_listener) {
    EXPECT_TRUE(music_voices_listed(listener, "\"bob\"", last)) << last << "\n" << both_stderr();
  } else {
    // The state is committed once the dialer's users are known on the listener.
    ASSERT_TRUE(whois_until(*listener.observer, "bob", 604, kWait)) << both_stderr();
  }

  // Without the dialer, the listener reads #music from its data root again.
  bob.reset();
  amod.reset();
  stop(dialer);
  stop(listener);
  listener.observer.reset();
  listener.process.reset();
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  EXPECT_TRUE(music_voices_listed(listener, "\"bob\"", last)) << last << "\n" << listener.process->err_text();
  EXPECT_EQ(listener.process->err_text().find("initial-channel-voice-persistence"), std::string::npos)
      << listener.process->err_text();
}

INSTANTIATE_TEST_SUITE_P(ListenersMode, LinkedInitialVoicesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ModeratedThere" : "NotModeratedThere");
                         });

}  // namespace linked_initial_voices_end_to_end
}  // namespace korvane::end_to_end
