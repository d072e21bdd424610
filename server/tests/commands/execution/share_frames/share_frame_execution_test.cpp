#include "commands/execution/share_frames/share_frame_execution.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../execution_test_support.hpp"
#include "message_types.hpp"
#include "shares/filename_blocklist/filename_blocklist.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/runtime/share_runtime.hpp"
#include "shares/runtime/share_session.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::command_execution::testing {
namespace share_frame_execution_test {

using open_nap_session::ShareAnswersReply;

class ShareFrameExecutionTest : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    runtime_context.share_settle = std::make_shared<user_services::ShareSettleContext>();
    runtime_context.share_settle->settings = runtime_context.cells.force_enter;
    rebuild();
  }

  void TearDown() override {
    share_session.reset();
    if (share_runtime) {
      shares::begin_share_shutdown(*share_runtime);
      (void)rt::block_on(runtime, shares::stop_share_writer(share_runtime));
      shares::close_share_runtime_storage(*share_runtime);
      share_runtime.reset();
    }
    if (!share_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(share_dir, ignored);
    }
    ExecutionFixture::TearDown();
  }

  // A running share runtime in the runtime context, and a share session for the handle.
  void start_shares(const session_registry::SessionHandle& handle) {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-shareframe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    share_dir = pattern;
    auto repository = shares::open_share_repository(share_dir / "shares.sqlite", shares::share_schema_statements());
    ASSERT_TRUE(repository.has_value());
    auto started = rt::block_on(runtime, shares::start_share_runtime(runtime, *repository, {}));
    ASSERT_TRUE(started.has_value());
    share_runtime = *started;
    auto opened = share_runtime->open_session("alice", handle, std::chrono::milliseconds(10));
    ASSERT_TRUE(opened.has_value());
    share_session = *opened;
    runtime_context.share_runtime = share_runtime;
    rebuild();
  }

  SessionCommand share_command(const session_registry::SessionHandle& handle, std::uint16_t type,
                               std::string_view payload) {
    SessionCommand command = command_of(SessionCommandKind::ShareFrame, handle);
    command.message_type = type;
    open_nap_session::ShareFrameFields fields;
    fields.frame = protocol::WireMessage{type, protocol::Bytes::copy_of(payload)};
    fields.share_session = share_session;
    fields.share_identity = handle;
    const bool change = type != protocol::kSearchType && type != protocol::kBrowseType;
    if (share_session && change) {
      fields.token = std::make_shared<shares::SpoolToken>(shares::take_share_token(*share_session, true));
    }
    command.share = std::move(fields);
    return command;
  }

  // Every frame the command put on its answer queue, in order.
  std::vector<std::string> answers_of(SessionCommand command) {
    auto [sender, receiver] = rt::oneshot::channel<rt::mpsc::Receiver<protocol::Bytes>>();
    command.reply = ShareAnswersReply(std::move(sender));
    run(std::move(command));
    auto queue = receiver.try_recv();
    if (!queue) return {"<no answer queue>"};
    std::vector<std::string> frames;
    while (auto frame = queue->try_recv()) frames.push_back(frame_text(*frame));
    return frames;
  }

  bool wrote_line_containing(std::string_view part) {
    for (const auto& line : written()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::filesystem::path share_dir;
  std::shared_ptr<shares::ShareRuntime> share_runtime;
  std::shared_ptr<shares::ShareSession> share_session;
};

// The gates before the share runtime is looked at, in their order.
TEST_F(ShareFrameExecutionTest, GatesAnswerInTheirOrder) {
  const auto leech = online("leech", 1, {.level = 0});
  const auto user = online("alice", 2);
  const auto moderator = online("mod", 3, {.level = 2});
  struct Case {
    const char* name;
    session_registry::SessionHandle who;
    std::uint16_t type;
    std::string_view payload;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a Leech's search ends bare", leech, protocol::kSearchType, "FILENAME CONTAINS \"a\"", {"202 "}},
      {"a Leech's browse names the target", leech, protocol::kBrowseType, "alice", {"213 alice"}},
      {"no share runtime: a search still ends", user, protocol::kSearchType, "FILENAME CONTAINS \"a\"", {"202 "}},
      {"no share runtime: a browse still ends", user, protocol::kBrowseType, "bob", {"213 bob"}},
      {"no share runtime: a share is dropped", user, protocol::kAddShareType, "a.mp3 h 1 128 44100 60", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answers_of(share_command(c.who, c.type, c.payload)), c.expected) << c.name;
  }
  EXPECT_TRUE(wrote_line_containing("KORVANE_SHARE_COMMAND_DEGRADED user=alice ip=192.0.2.2 runtime-unavailable"));

  // Settling comes before the Leech check; the membership gate before it too, but never for a
  // Moderator.
  (void)user_services::start_share_settle(*runtime_context.share_settle, leech);
  EXPECT_EQ(answers_of(share_command(leech, protocol::kSearchType, "FILENAME CONTAINS \"a\"")),
            (std::vector<std::string>{"404 Your shared files are still being registered. Search and download are unavailable until registration finishes.", "202 "}))
      << "settling";
  auto gate = live_settings::read_force_enter_settings(*runtime_context.cells.force_enter);
  gate.membership_gate_enabled = true;
  live_settings::replace_force_enter_settings(*runtime_context.cells.force_enter, gate);
  const auto refused = answers_of(share_command(user, protocol::kSearchType, "FILENAME CONTAINS \"a\""));
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused[0].starts_with("404 ")) << refused[0];
  EXPECT_EQ(refused[1], "202 ");
  EXPECT_EQ(answers_of(share_command(moderator, protocol::kSearchType, "FILENAME CONTAINS \"a\"")),
            (std::vector<std::string>{"202 "}));
}

// A search whose executor stops without a reply is still closed, with the skipped line.
TEST_F(ShareFrameExecutionTest, ASearchOfAGoneSessionGetsTheFallbackEnd) {
  session_registry::SessionHandle gone;
  gone.id = session_registry::testing::session_id(9);
  gone.generation = 1;
  EXPECT_EQ(answers_of(share_command(gone, protocol::kSearchType, "FILENAME CONTAINS \"a\"")),
            (std::vector<std::string>{"202 "}));
  EXPECT_TRUE(
      wrote_line_containing("KORVANE_SHARE_ITEM_SKIPPED user=- ip=- stage=handler cause=ActorClosed message_type=200"));
}

TEST_F(ShareFrameExecutionTest, ParseFailuresAnswerByFrameType) {
  const auto alice = online("alice", 1);
  const auto quiet = online("quiet", 2, {.hides_error = true});
  ASSERT_NO_FATAL_FAILURE(start_shares(alice));
  struct Case {
    std::uint16_t type;
    std::string_view payload;
    std::vector<std::string> shown;   // to a user who sees errors
    std::vector<std::string> hidden;  // to a user who hides them
    std::string_view logged;
  };
  const std::string invalid = "404 Invalid arguments";
  const Case cases[] = {
      {protocol::kAddShareType, "a.mp3 h 1 128 44100", {invalid}, {}, ""},
      {protocol::kRemoveShareType, "", {}, {}, "invalid-remove-filename"},
      {protocol::kSearchType, "FILENAME CONTAINS", {invalid, "202 "}, {"202 "}, ""},
      {protocol::kSearchType,
       "BITRATE LEAST 128",
       {"404 search failed: request contained no valid words", "202 "},
       {"404 search failed: request contained no valid words", "202 "},
       ""},
      {protocol::kBrowseType, "alice bob", {invalid}, {}, ""},
      {protocol::kShareDirectoryType, "dir a h 1 2 3", {}, {}, "invalid-batch-tuple"},
      {protocol::kAddTypedShareType, "file.avi 100 x", {invalid}, {}, ""},
      {protocol::kAddTypedShareType, "file.avi 100 x MP3", {"404 To share MP3 files use command [100]"}, {}, ""},
      {protocol::kAddTypedShareType, "file.avi 100 x other", {}, {}, "generic-media-type"},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(answers_of(share_command(alice, c.type, c.payload)), c.shown) << c.type << " " << c.payload;
    EXPECT_EQ(answers_of(share_command(quiet, c.type, c.payload)), c.hidden) << c.type << " " << c.payload;
    if (!c.logged.empty()) {
      EXPECT_TRUE(wrote_line_containing(std::string("KORVANE_SHARE_COMMAND_DEGRADED user=alice ip=192.0.2.1 ") +
                                        std::string(c.logged)))
          << c.type << " " << c.payload;
    }
  }
}

// A blocked file is not stored while the accept flag is off; the others are, and a directory's
// blocked entries leave its other entries counted.
TEST_F(ShareFrameExecutionTest, BlockedFilesAreLeftOutOfTheShares) {
  const auto alice = online("alice", 1);
  ASSERT_NO_FATAL_FAILURE(start_shares(alice));
  auto rule = filename_blocklist::encode_filename_rule_text("secret");
  ASSERT_TRUE(rule.has_value());
  runtime_context.filename_blocklist =
      std::make_shared<filename_blocklist::FilenameBlockList>(std::vector<filename_blocklist::FilenameBlockRule>{*rule});
  rebuild();
  EXPECT_EQ(answers_of(share_command(alice, protocol::kAddShareType, "secret.mp3 h 10 128 44100 60")),
            std::vector<std::string>{});
  EXPECT_EQ(answers_of(share_command(alice, protocol::kAddShareType, "open.mp3 h 20 128 44100 60")),
            std::vector<std::string>{});
  EXPECT_EQ(answers_of(share_command(alice, protocol::kShareDirectoryType,
                                     "dir\\ x.mp3 h 1 128 44100 60 secret2.mp3 h 2 128 44100 60")),
            std::vector<std::string>{});
  rt::block_on(runtime, shares::wait_share_commands_idle(share_session));
  auto totals = rt::block_on(runtime, shares::read_share_totals(share_session));
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->files, 2u);
  EXPECT_EQ(totals->bytes, 21u);
}

// While the share runtime pauses sharing, every frame that adds files is dropped without an
// answer and stores nothing; removals and the clear still reach the share list.
TEST_F(ShareFrameExecutionTest, PausedSharingDropsAddsButNotRemovalsOrTheClear) {
  const auto alice = online("alice", 1);
  ASSERT_NO_FATAL_FAILURE(start_shares(alice));
  for (std::string_view file : {"one.mp3 h 10 128 44100 60", "two.mp3 h 20 128 44100 60"}) {
    EXPECT_EQ(answers_of(share_command(alice, protocol::kAddShareType, file)), std::vector<std::string>{});
  }
  share_runtime->set_sharing_paused(true);
  struct Case {
    const char* name;
    std::uint16_t type;
    std::string_view payload;
    std::uint64_t files_after;
  };
  const Case cases[] = {
      {"one file", protocol::kAddShareType, "three.mp3 h 30 128 44100 60", 2},
      {"a directory", protocol::kShareDirectoryType, "dir\\ x.mp3 h 1 128 44100 60", 2},
      {"a typed file", protocol::kAddTypedShareType, "film.avi 100 x video", 2},
      {"a removal", protocol::kRemoveShareType, "one.mp3", 1},
      {"the clear", protocol::kUnshareAllType, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answers_of(share_command(alice, c.type, c.payload)), std::vector<std::string>{}) << c.name;
    rt::block_on(runtime, shares::wait_share_commands_idle(share_session));
    auto totals = rt::block_on(runtime, shares::read_share_totals(share_session));
    ASSERT_TRUE(totals.has_value()) << c.name;
    EXPECT_EQ(totals->files, c.files_after) << c.name;
  }
  EXPECT_FALSE(wrote_line_containing("temporary-store"));
}

// Searches and browses that get as far as their query are counted in the activity counters;
// one refused before that is not.
TEST_F(ShareFrameExecutionTest, SearchesAndBrowsesAreCounted) {
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  ASSERT_NO_FATAL_FAILURE(start_shares(alice));
  runtime_context.activity = std::make_shared<observability::ActivityCounters>();
  rebuild();
  const auto& counters = *runtime_context.activity;
  (void)answers_of(share_command(alice, protocol::kSearchType, "FILENAME CONTAINS \"jazz\""));
  (void)answers_of(share_command(alice, protocol::kSearchType, "FILENAME CONTAINS"));
  (void)answers_of(share_command(alice, protocol::kBrowseType, "bob"));
  EXPECT_EQ(counters[observability::Activity::Searches].current.load(), 1u);
  EXPECT_EQ(counters[observability::Activity::Browses].current.load(), 1u);
}

// A batch answers item by item in arrival order: an item that fails leaves the answers of the
// items around it, and a refused file keeps the files around it from being lost.
TEST_F(ShareFrameExecutionTest, ABatchAnswersEveryItemInOrderPastAFailedOne) {
  const auto alice = online("alice", 1);
  ASSERT_NO_FATAL_FAILURE(start_shares(alice));
  const auto batch = [&](std::uint16_t type, std::vector<std::string_view> payloads) {
    auto command = share_command(alice, type, payloads.front());
    for (std::size_t at = 1; at < payloads.size(); ++at) {
      command.share->follow_ups.push_back(protocol::WireMessage{type, protocol::Bytes::copy_of(payloads[at])});
    }
    return answers_of(std::move(command));
  };
  EXPECT_EQ(batch(protocol::kAddTypedShareType, {"film.avi 100 x MP3", "film.avi 100 x other", "film.avi 100 x"}),
            (std::vector<std::string>{"404 To share MP3 files use command [100]", "404 Invalid arguments"}));
  EXPECT_TRUE(wrote_line_containing("KORVANE_SHARE_COMMAND_DEGRADED user=alice ip=192.0.2.1 generic-media-type"));

  EXPECT_EQ(batch(protocol::kAddShareType,
                  {"one.mp3 h 10 128 44100 60", "two.mp3 h 20 128 44100", "three.mp3 h 30 128 44100 60"}),
            std::vector<std::string>{"404 Invalid arguments"});
  rt::block_on(runtime, shares::wait_share_commands_idle(share_session));
  auto totals = rt::block_on(runtime, shares::read_share_totals(share_session));
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->files, 2u);
  EXPECT_EQ(totals->bytes, 40u);
}

TEST_F(ShareFrameExecutionTest, ThresholdRefusalsKeepTheirOrderAndPrefix) {
  using points::ShareGateStatus;
  const auto search = protocol::WireMessage{protocol::kSearchType, protocol::Bytes::copy_of("FILENAME CONTAINS a")};
  const auto browse = protocol::WireMessage{protocol::kBrowseType, protocol::Bytes::copy_of("Bob")};
  const points::ShareThresholdVerdict files{1, 2, 0, 0, ShareGateStatus::Files};
  const points::ShareThresholdVerdict size{10, 0, 5, 10, ShareGateStatus::Size};
  EXPECT_EQ(frame_texts(share_threshold_refusal(runtime_context, search, files, false)),
            (std::vector<std::string>{"404 Search denied: insufficient shared files (1/2)", "202 "}));
  EXPECT_EQ(frame_texts(share_threshold_refusal(runtime_context, browse, files, false)),
            (std::vector<std::string>{"213 Bob", "404 <hub.example> Browse denied: insufficient shared files (1/2)"}));
  EXPECT_EQ(frame_texts(share_threshold_refusal(runtime_context, browse, size, false)),
            (std::vector<std::string>{"213 Bob", "404 Browse denied: insufficient shared size (5/10 MB)"}));
}

}  // namespace share_frame_execution_test
}  // namespace korvane::command_execution::testing
