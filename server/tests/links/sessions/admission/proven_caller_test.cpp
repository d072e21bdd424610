// A caller that proved itself holds its link name from then on: whichever way it ends, the next
// proven caller of the name is served, and a proven caller that is closed without a word to it
// is told by a line naming the step and the link name.

#include <string>
#include <thread>
#include <vector>

#include "link_admission_fixture.hpp"

namespace korvane::server_link {
namespace link_admission_tests {

constexpr auto kPatient = std::chrono::seconds(30);

std::vector<std::string> lines_other_than_dialect(const std::vector<std::string>& lines) {
  std::vector<std::string> other;
  for (const auto& line : lines) {
    if (!line.starts_with("KORVANE_SERVER_LINK_DIALECT")) other.push_back(line);
  }
  return other;
}

// The far end of a caller that proves itself and reads the reply, then closes: its frame type.
std::function<void(int)> proves_and_reads_reply(std::optional<std::uint16_t>& reply_type) {
  return [&reply_type](int fd) {
    answer_challenge(fd, "remote-secret");
    const auto reply = read_frame(fd, false);
    if (reply) reply_type = reply->type;
    ::shutdown(fd, SHUT_RDWR);
  };
}

TEST_F(LinkAdmissionTest, AProvenCallerClosedWithoutAWordIsToldByALineNamingTheStep) {
  struct Case {
    const char* name;
    std::function<void(LinkRuntime&)> arrange;
    std::vector<Kind> events;
    std::string line;
  };
  const std::vector<Case> cases{
      {"a live session of the name",
       [](LinkRuntime& runtime) {
         LinkSession live = new_link_session(1, std::nullopt);
         live.state = LinkSessionState::Synchronized;
         runtime.link_state().blocking_lock()->sessions.insert_or_assign(kName, std::move(live));
       },
       {}, "reservation-refused name=[peer.example]:8888 reason=session-live"},
      {"another admission's reservation",
       [](LinkRuntime& runtime) {
         runtime.link_state().blocking_lock()->pending_peers[kName] =
             PendingLinkPeer{std::nullopt, 3, LinkDirection::Inbound};
       },
       {}, "reservation-refused name=[peer.example]:8888 reason=name-reserved"},
      {"a name no row claims",
       [](LinkRuntime& runtime) { runtime.link_state().blocking_lock()->topology.claimed_peer_names.clear(); },
       {Kind::linkDisabled}, "reservation-refused name=[peer.example]:8888 reason=not-claimed"},
      {"its server name already linked here",
       [](LinkRuntime& runtime) {
         ServerAnnouncement linked;
         linked.server_name = "PEER.example";
         runtime.directory().blocking_lock()->direct_servers["[other.example]:1"] = DirectServerEntry{linked, 1};
       },
       {}, "reservation-refused name=[peer.example]:8888 reason=server-name-linked"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NO_FATAL_FAILURE(make_service(server_link_persistence::LinkAuthMode::Password));
    sink->events.clear();
    lines.clear();
    test.arrange(*runtime);
    const SessionExitReason reason =
        admit(hello_of("peer.example", 30), [](int fd) { answer_challenge(fd, "remote-secret"); });
    EXPECT_EQ(reason.kind, SessionExitReason::Kind::Rejected);
    EXPECT_EQ(kinds(), test.events);
    EXPECT_EQ(lines_other_than_dialect(lines),
              std::vector<std::string>{"KORVANE_SERVER_LINK_REJECTED error_id=" + test.line + "\n"});
  }
}

// A session of the name has been registered, within a bound.
bool registered_within(LinkRuntime& runtime, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (runtime.link_state().blocking_lock()->sessions.contains(kName)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The first proven call closes the moment it has sent its proof, once by itself and once while
// another link's state exchange holds the set-up lock, so that the admission holds the name all
// that while. A caller that gives up before the first call ends is told the name was busy; the
// caller after it is served, and nothing of the first call stays reserved.
TEST_F(LinkAdmissionTest, AFirstCallThatEndsAbnormallyLetsTheNextProvenCallerBeServed) {
  struct Case {
    const char* name;
    bool another_link_sets_up;
  };
  const std::vector<Case> cases{{"by itself", false}, {"while another link sets up", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_NO_FATAL_FAILURE(make_service(server_link_persistence::LinkAuthMode::Password));
    lines.clear();
    std::optional<rt::AsyncMutex<std::monostate>::Guard> setup;
    if (test.another_link_sets_up) setup.emplace(runtime->setup_lock().blocking_lock());
    std::thread first([&] {
      (void)admit(hello_of("peer.example", 30), [](int fd) {
        answer_challenge(fd, "remote-secret");
        ::shutdown(fd, SHUT_RDWR);
      });
    });
    if (test.another_link_sets_up) {
      ASSERT_TRUE(registered_within(*runtime, std::chrono::seconds(10)));
      const SessionExitReason hurried = admit(hello_of("peer.example", 30),
                                              [](int fd) { answer_challenge(fd, "remote-secret"); }, false, false,
                                              std::chrono::milliseconds(50));
      EXPECT_EQ(hurried.kind, SessionExitReason::Kind::Rejected);
      EXPECT_EQ(lines_other_than_dialect(lines),
                std::vector<std::string>{"KORVANE_SERVER_LINK_REJECTED error_id=name-busy name=[peer.example]:8888\n"});
      setup.reset();
    }
    first.join();
    std::optional<std::uint16_t> reply_type;
    (void)admit(hello_of("peer.example", 30), proves_and_reads_reply(reply_type), false, false, kPatient);
    EXPECT_EQ(reply_type, std::optional<std::uint16_t>(protocol::kLinkHelloReplyType))
        << ::testing::PrintToString(lines);
    const auto rejected = std::ranges::count_if(
        lines, [](const std::string& line) { return line.starts_with("KORVANE_SERVER_LINK_REJECTED"); });
    EXPECT_EQ(rejected, test.another_link_sets_up ? 1 : 0) << ::testing::PrintToString(lines);
    auto state = runtime->link_state().blocking_lock();  // the cleanup worker may hold it
    EXPECT_TRUE(state->pending_peers.empty());
  }
}

}  // namespace link_admission_tests
}  // namespace korvane::server_link
