#include "commands/ignore_lists/ignore_lists.hpp"

#include <gtest/gtest.h>

#include "../../state/session_registry/registry_test_support.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::ignore_lists {
namespace ignore_lists_test {

using session_registry::SessionHandle;

std::string shown_ignore_frame(const protocol::Bytes& frame) {
  const auto bytes = frame.view();
  const unsigned type = static_cast<unsigned char>(bytes[2]) | (static_cast<unsigned char>(bytes[3]) << 8);
  return std::to_string(type) + " " + std::string(bytes.substr(4));
}

// What a command answered: "<none>", "<empty>", the one frame, or "list:" and the names.
std::string shown_reply(const std::optional<IgnoreReply>& reply) {
  if (!reply) return "<none>";
  if (std::holds_alternative<EmptyIgnoreReply>(*reply)) return "<empty>";
  if (const auto* frame = std::get_if<protocol::Bytes>(&*reply)) return shown_ignore_frame(*frame);
  std::string shown = "list:";
  for (const auto& name : *std::get<IgnoreListReply>(*reply).names) shown += " " + name;
  return shown;
}

class IgnoreLists : public session_registry::testing::RegistryFixture {
 protected:
  std::string run(const SessionHandle& session, IgnoreCommandKind kind, std::string argument = {}, bool utf8 = true,
                  std::uint16_t max_entries = 2) {
    const IgnoreCommandContext context{registry, max_entries, 2048};
    return shown_reply(run_ignore_command(context, session, {kind, std::move(argument)}, utf8));
  }

  // Every item the stream put, "<item without frame>" for an empty one, until the stream ended.
  std::vector<std::string> streamed(std::vector<std::string> names, bool utf8, std::size_t max_payload = 2048) {
    auto [sink, items] = rt::mpsc::bounded<std::optional<protocol::Bytes>>(64);
    rt::block_on(runtime, stream_ignore_list(IgnoreListStream{
                              std::make_shared<const std::vector<std::string>>(std::move(names)), std::move(sink),
                              utf8, max_payload}));
    std::vector<std::string> shown;
    while (auto item = items.try_recv()) {
      shown.push_back(*item ? shown_ignore_frame(**item) : "<item without frame>");
    }
    return shown;
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(IgnoreLists, CommandsAnswerWithTheArgumentAsSent) {
  const auto user = online("ann", 1, 1);
  const auto moderator = online("mod", 2, 2);
  struct Step {
    SessionHandle session;
    IgnoreCommandKind kind;
    std::string argument;
    std::string answer;
  };
  const Step steps[] = {
      {user, IgnoreCommandKind::List, "", "list:"},
      {user, IgnoreCommandKind::Clear, "", "326 0"},
      {user, IgnoreCommandKind::Add, "Bob", "322 Bob"},
      // Already listed in other capitals: the new spelling comes back.
      {user, IgnoreCommandKind::Add, "BOB", "325 BOB"},
      {user, IgnoreCommandKind::Add, "Carol", "322 Carol"},
      // A User at the limit of 2.
      {user, IgnoreCommandKind::Add, "Dave", "324 Dave"},
      {user, IgnoreCommandKind::List, "", "list: carol bob"},
      {user, IgnoreCommandKind::Remove, "Zed", "324 Zed"},
      {user, IgnoreCommandKind::Remove, "CAROL", "323 CAROL"},
      {user, IgnoreCommandKind::Add, "Dave", "322 Dave"},
      {user, IgnoreCommandKind::Clear, "", "326 2"},
      {user, IgnoreCommandKind::List, "", "list:"},
      // A Moderator is never limited.
      {moderator, IgnoreCommandKind::Add, "a", "322 a"},
      {moderator, IgnoreCommandKind::Add, "b", "322 b"},
      {moderator, IgnoreCommandKind::Add, "c", "322 c"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(run(step.session, step.kind, step.argument), step.answer)
        << static_cast<int>(step.kind) << " " << step.argument;
  }
}

TEST_F(IgnoreLists, NoLimitAtZeroAndNoReplyForUnreadableInput) {
  const auto user = online("ann", 1, 1);
  for (const char* name : {"a", "b", "c", "d"}) EXPECT_EQ(run(user, IgnoreCommandKind::Add, name, true, 0), std::string("322 ") + name);
  // Not CP932 from a CP932 client: an empty stream; a session that is gone: no reply at all.
  EXPECT_EQ(run(user, IgnoreCommandKind::Add, "\x82", false), "<empty>");
  EXPECT_EQ(run(user, IgnoreCommandKind::Remove, "\xFF\xFF", false), "<empty>");
  const SessionHandle gone{session_registry::testing::session_id(9), 1};
  EXPECT_EQ(run(gone, IgnoreCommandKind::Add, "x"), "<none>");
  EXPECT_EQ(run(gone, IgnoreCommandKind::Clear), "<none>");
  EXPECT_EQ(run(gone, IgnoreCommandKind::List), "<none>");
  // CP932 "あ" is folded from its text and answered with the bytes as sent.
  EXPECT_EQ(run(user, IgnoreCommandKind::Add, "\x82\xA0", false, 0), "322 \x82\xA0");
}

TEST_F(IgnoreLists, AListThatCannotAllBeSentIsNotAnsweredAtAll) {
  const auto user = online("ann", 1, 1);
  ASSERT_TRUE(registry->add_ignored_name(user, "\xF0\x9F\x98\x80", std::nullopt).has_value());
  ASSERT_TRUE(registry->add_ignored_name(user, "bob", std::nullopt).has_value());
  EXPECT_EQ(run(user, IgnoreCommandKind::List, "", false), "<none>");
  EXPECT_EQ(run(user, IgnoreCommandKind::List, "", true), "list: bob \xF0\x9F\x98\x80");
}

TEST_F(IgnoreLists, TheStreamSendsEachNameThenTheCount) {
  EXPECT_EQ(streamed({}, false), std::vector<std::string>{"320 0"});
  EXPECT_EQ(streamed({"a", "b", "c"}, false), (std::vector<std::string>{"321 a", "321 b", "321 c", "320 3"}));
  // A name CP932 cannot carry ends the stream there, with one empty item and no count.
  EXPECT_EQ(streamed({"a", "\xF0\x9F\x98\x80", "c"}, false),
            (std::vector<std::string>{"321 a", "<item without frame>"}));
  EXPECT_EQ(streamed({"\xE3\x81\x82"}, false), (std::vector<std::string>{"321 \x82\xA0", "320 1"}));
  // A name longer than the frame allows stops the same way.
  EXPECT_EQ(streamed({"abcdef"}, true, 4), std::vector<std::string>{"<item without frame>"});
}

TEST_F(IgnoreLists, TheStreamStopsWhenTheSessionGoesAway) {
  auto [sink, items] = rt::mpsc::bounded<std::optional<protocol::Bytes>>(1);
  std::vector<std::string> many(100, "name");
  auto task = rt::spawn(runtime, stream_ignore_list(IgnoreListStream{
                                     std::make_shared<const std::vector<std::string>>(many), std::move(sink), true,
                                     2048}));
  // The first frame fills the queue; dropping the receiver must end the waiting task.
  { auto dropped = std::move(items); }
  EXPECT_TRUE(rt::block_on(runtime, task.join()).has_value());
}

}  // namespace ignore_lists_test
}  // namespace korvane::ignore_lists
