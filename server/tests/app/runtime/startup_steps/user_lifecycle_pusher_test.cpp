#include "app/runtime/startup_steps/user_lifecycle_pusher.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../../../state/session_registry/registry_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::runtime_bootstrap::startup_steps {
namespace {

using session_registry::LifecycleEvent;
using session_registry::SessionRegistryError;
using session_registry::SpeedChange;

// Records what the pusher publishes and answers each publication from a script (true when the
// script has run out).
class RecordingPublication final : public LifecyclePublication {
 public:
  rt::Awaitable<bool> user_online(std::string nickname) override { co_return take("online " + nickname); }
  rt::Awaitable<bool> user_offline(std::string nickname) override { co_return take("offline " + nickname); }
  rt::Awaitable<bool> data_port_changed(std::string display_name, std::string port_text) override {
    co_return take("port " + display_name + " " + port_text);
  }
  rt::Awaitable<bool> speed_changed(session_registry::SessionLinkRecord record) override {
    co_return take("speed " + record.display_name + " " + std::to_string(record.link_speed));
  }
  rt::Awaitable<void> user_offline_by_collision(std::string nickname) override {
    published.push_back("collided " + nickname);
    co_return;
  }
  rt::Awaitable<void> end_linked_requests(std::string nickname, session_registry::SessionHandle session) override {
    ended.push_back(nickname + " " + std::to_string(session.generation));
    co_return;
  }

  std::vector<std::string> published;
  std::vector<std::string> ended;  // "<name> <session generation>"
  std::deque<bool> answers;

 private:
  bool take(std::string what) {
    published.push_back(std::move(what));
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

LifecycleEvent event_of(std::string name, std::uint8_t kind, bool terminal) {
  LifecycleEvent event;
  event.identity.display_name = std::move(name);
  event.kind = kind;
  event.terminal = terminal;
  return event;
}

// Answers membership from a table (a channel absent from it cannot be told) and records the
// parts announced.
class ScriptedChannelParts final : public ChannelPartRecheck {
 public:
  std::expected<bool, std::string> still_member(std::string_view nickname, std::string_view channel) override {
    asked.push_back(std::string(nickname) + " " + std::string(channel));
    const auto found = members.find(std::string(channel));
    if (found == members.end()) return std::unexpected(std::string("invalid channel name"));
    return found->second;
  }
  rt::Awaitable<void> announce_part(std::string nickname, std::string channel) override {
    parted.push_back(nickname + " " + channel);
    co_return;
  }
  std::map<std::string, bool> members;
  std::vector<std::string> asked;
  std::vector<std::string> parted;
};

class UserLifecyclePusherTest : public session_registry::testing::RegistryFixture {
 protected:
  // Runs the pusher over the messages until the queue is drained, with the publication given.
  std::string run(std::vector<UserLifecycleMessage> messages, std::shared_ptr<LifecyclePublication> publication,
                  std::shared_ptr<ChannelPartRecheck> parts = nullptr) {
    auto [sender, receiver] = rt::mpsc::bounded<UserLifecycleMessage>(messages.size() + 1);
    for (auto& message : messages) EXPECT_TRUE(sender.try_send(std::move(message)));
    {
      auto closed = std::move(sender);
    }
    ::testing::internal::CaptureStderr();
    rt::block_on(threads, run_user_lifecycle_pusher(std::move(receiver), registry, nullptr, std::move(publication),
                                                    std::move(parts)));
    return ::testing::internal::GetCapturedStderr();
  }

  rt::Runtime threads;
};

TEST_F(UserLifecyclePusherTest, PublishesOnlyTheFirstLoginAndTheLastLogout) {
  auto publication = std::make_shared<RecordingPublication>();
  publication->answers = {true, false};
  std::vector<UserLifecycleMessage> messages;
  messages.emplace_back(event_of("alice", LifecycleEvent::kLogin, true));
  messages.emplace_back(event_of("alice", LifecycleEvent::kLogin, false));   // a second terminal
  messages.emplace_back(event_of("alice", LifecycleEvent::kLogout, false));  // one terminal stays
  messages.emplace_back(event_of("alice", LifecycleEvent::kLogout, true));
  const std::string lines = run(std::move(messages), publication);
  EXPECT_EQ(publication->published, (std::vector<std::string>{"online alice", "offline alice"}));
  // Only the failed logout publication is told of.
  EXPECT_EQ(lines, std::string(kLifecycleDegradedLine));
}

// The last logout of a name a collision ended sends no removal of its own: the collision's went
// to the links already, and a second one could end a new login of the name on another server.
TEST_F(UserLifecyclePusherTest, ALogoutACollisionEndedIsNotPublishedAgain) {
  auto publication = std::make_shared<RecordingPublication>();
  std::vector<UserLifecycleMessage> messages;
  messages.emplace_back(event_of("alice", LifecycleEvent::kLogin, true));
  auto collided = event_of("alice", LifecycleEvent::kLogout, true);
  collided.ended_by_collision = true;
  messages.emplace_back(std::move(collided));
  messages.emplace_back(event_of("alice", LifecycleEvent::kLogin, true));
  messages.emplace_back(event_of("alice", LifecycleEvent::kLogout, true));
  const std::string lines = run(std::move(messages), publication);
  EXPECT_EQ(publication->published,
            (std::vector<std::string>{"online alice", "collided alice", "online alice", "offline alice"}));
  EXPECT_EQ(publication->ended.size(), 2u);  // the collided session's requests end all the same
  EXPECT_EQ(lines, "");
}

// Every session that ends, the name's last or not, ends what it waited for from the links; a
// login ends nothing.
TEST_F(UserLifecyclePusherTest, EveryLogoutEndsWhatItsSessionWaitedForFromTheLinks) {
  auto publication = std::make_shared<RecordingPublication>();
  auto parts = std::make_shared<ScriptedChannelParts>();
  std::vector<UserLifecycleMessage> messages;
  const auto with_generation = [](LifecycleEvent event, std::uint64_t generation) {
    event.handle.generation = generation;
    return event;
  };
  messages.emplace_back(with_generation(event_of("alice", LifecycleEvent::kLogin, true), 1));
  messages.emplace_back(with_generation(event_of("alice", LifecycleEvent::kLogin, false), 2));
  messages.emplace_back(with_generation(event_of("alice", LifecycleEvent::kLogout, false), 2));
  messages.emplace_back(with_generation(event_of("alice", LifecycleEvent::kLogout, true), 1));
  (void)run(std::move(messages), publication, parts);
  EXPECT_EQ(publication->ended, (std::vector<std::string>{"alice 2", "alice 1"}));
  EXPECT_EQ(publication->published, (std::vector<std::string>{"online alice", "offline alice"}));
}

TEST_F(UserLifecyclePusherTest, ADataPortChangeIsAnsweredOncePublished) {
  const auto ann = online("ann", 1);
  auto publication = std::make_shared<RecordingPublication>();
  publication->answers = {true, false};
  struct Case {
    std::uint16_t port;
    std::optional<std::string> published;
    session_registry::DataPortChangeResult reply;
  };
  const Case cases[] = {
      {7777, "port ann 7777", std::optional<std::string>("ann")},
      {7777, std::nullopt, std::optional<std::string>()},  // unchanged: nothing to publish
      {8888, "port ann 8888", std::unexpected(SessionRegistryError::LifecycleBackpressure)},
  };
  std::string all_lines;
  for (const auto& c : cases) {
    publication->published.clear();
    auto [completion, reply] = rt::oneshot::channel<session_registry::DataPortChangeResult>();
    std::vector<UserLifecycleMessage> messages;
    messages.emplace_back(session_registry::DataPortChangeRequest{std::nullopt, ann, c.port, "ann", std::move(completion)});
    all_lines += run(std::move(messages), publication);
    EXPECT_EQ(publication->published,
              c.published ? std::vector<std::string>{*c.published} : std::vector<std::string>{}) << c.port;
    auto answered = reply.try_recv();
    ASSERT_TRUE(answered) << c.port;
    EXPECT_EQ(*answered, c.reply) << c.port;
  }
  EXPECT_EQ(all_lines, std::string(kLifecycleDegradedLine));
}

TEST_F(UserLifecyclePusherTest, ASpeedChangeIsPublishedAndAFailureAnsweredAsOne) {
  const auto ann = online("ann", 1);
  auto gone = registry->reserve_additional_session("gone", session_registry::testing::session_id(2)).value();
  auto publication = std::make_shared<RecordingPublication>();
  publication->answers = {true, false};
  struct Case {
    const char* what;
    session_registry::SessionHandle target;
    std::uint8_t speed;
    std::vector<std::string> published;
    bool answered_ok;
    bool line;
  };
  const Case cases[] = {
      {"changed", ann, 7, {"speed ann 7"}, true, false},
      {"unchanged", ann, 7, {}, true, false},
      {"publication failed", ann, 9, {"speed ann 9"}, false, true},
      {"not committed", gone, 3, {}, false, true},
  };
  for (const auto& c : cases) {
    publication->published.clear();
    auto [completion, reply] = rt::oneshot::channel<session_registry::SpeedChangeResult>();
    std::vector<UserLifecycleMessage> messages;
    messages.emplace_back(session_registry::SpeedChangeRequest{std::nullopt, c.target, c.speed, std::move(completion)});
    const std::string lines = run(std::move(messages), publication);
    EXPECT_EQ(publication->published, c.published) << c.what;
    auto answered = reply.try_recv();
    ASSERT_TRUE(answered) << c.what;
    const bool ok = answered->has_value() && (*answered)->kind != SpeedChange::Kind::NotFound;
    EXPECT_EQ(ok, c.answered_ok) << c.what;
    EXPECT_EQ(lines == kLifecycleDegradedLine, c.line) << c.what << ": " << lines;
  }
}

TEST_F(UserLifecyclePusherTest, WithoutLinksNothingIsPublishedAndChangesAreAnswered) {
  const auto ann = online("ann", 1);
  auto [completion, reply] = rt::oneshot::channel<session_registry::DataPortChangeResult>();
  std::vector<UserLifecycleMessage> messages;
  messages.emplace_back(event_of("ann", LifecycleEvent::kLogin, true));
  messages.emplace_back(session_registry::DataPortChangeRequest{std::nullopt, ann, 7777, "ann", std::move(completion)});
  EXPECT_EQ(run(std::move(messages), nullptr), "");
  auto answered = reply.try_recv();
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, session_registry::DataPortChangeResult(std::optional<std::string>("ann")));
}

// A session that ends while its name stays online: each of its channels the name is no longer in
// is parted in order (one the registry cannot tell about too, after its line); the channel the
// name is still in through its other session is left alone, and nothing is published. The last
// session's end parts nothing: the removal tells the links.
TEST_F(UserLifecyclePusherTest, AnEndedSessionWhoseNameStaysOnlinePartsOnlyTheChannelsItLeft) {
  auto publication = std::make_shared<RecordingPublication>();
  auto parts = std::make_shared<ScriptedChannelParts>();
  parts->members = {{"#first", false}, {"#second", true}};
  auto ended = event_of("alice", LifecycleEvent::kLogout, false);
  ended.channels = {"#first", "#second", "#third"};
  auto last = event_of("alice", LifecycleEvent::kLogout, true);
  last.channels = {"#first"};
  std::vector<UserLifecycleMessage> messages;
  messages.emplace_back(std::move(ended));
  messages.emplace_back(std::move(last));
  const std::string lines = run(std::move(messages), publication, parts);
  EXPECT_EQ(parts->asked, (std::vector<std::string>{"alice #first", "alice #second", "alice #third"}));
  EXPECT_EQ(parts->parted, (std::vector<std::string>{"alice #first", "alice #third"}));
  EXPECT_EQ(lines, std::string(kPartRecheckDegradedLine) + "invalid channel name\n");
  EXPECT_EQ(publication->published, (std::vector<std::string>{"offline alice"}));
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::startup_steps
