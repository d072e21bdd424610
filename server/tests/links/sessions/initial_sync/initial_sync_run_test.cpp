#include "links/sessions/initial_sync/initial_sync_run.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "egress/fake_link_stream.hpp"
#include "initial_sync_test_support.hpp"
#include "links/sessions/initial_sync/initial_sync_frames.hpp"
#include "links/sessions/sync_output/registered_account_sync.hpp"

namespace korvane::server_link {
namespace {

namespace transport = server_link_transport;
using testing::Frame;
using testing::types_of;
using transport::LinkDialect;

constexpr std::string_view kSyncPeerName = "[peer.example]:8888";
constexpr LinkGeneration kSyncGeneration = 9;

// One run over a fake connection with the content the test builds.
struct SyncRun {
  std::shared_ptr<testing::FakeWire> wire = std::make_shared<testing::FakeWire>();
  testing::FakeLinkStream stream{wire};
  rt::AsyncMutex<LinkServerDirectory> directory{new_link_server_directory()};
  std::optional<rt::watch::Sender<bool>> stop;
  std::vector<std::string> lines;
  security::ApplicationKey key = testing::key_of(5);
  InitialSyncContent content;
  LinkInitialSyncOptions options{.frame_limit = 100000, .byte_limit = 10'000'000};
  bool accepted = true;
  bool compress = false;
  LinkDialect dialect = LinkDialect::Korvane;

  SyncRun() { content.credential_key = std::make_shared<const security::ApplicationKey>(testing::key_of(5)); }

  bool run() {
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    stop.emplace(std::move(sender));
    InitialSyncRunInputs in{.options = options,
                            .own_link_id = testing::kOwnLinkId,
                            .directory = directory,
                            .writer = &stream,
                            .peer_link_name = std::string(kSyncPeerName),
                            .generation = kSyncGeneration,
                            .max_payload_length = 65535,
                            .shutdown = std::move(receiver),
                            .big_endian = true,
                            .accepted = accepted,
                            .compress = compress,
                            .peer_runs_korvane_server = true,
                            .dialect = dialect,
                            .deadline = LinkSyncClock::now() + std::chrono::seconds(10),
                            .log = [this](std::string_view line) { lines.emplace_back(line); }};
    return testing::run(send_initial_sync_content(std::move(in), std::move(content)));
  }
  std::vector<Frame> messages() const { return testing::written_messages(wire->taken()); }

  void add_accounts(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      content.accounts.push_back(testing::sealed_account(*content.credential_key, "user" + std::to_string(i),
                                                         static_cast<std::uint8_t>(i + 1), "pw"));
    }
  }
};

std::string sync_degraded_line(std::string_view id) { return "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=" + std::string(id) + "\n"; }

TEST(InitialSyncRun, AnEmptyServerSendsItsOwnAliasAndStatistics) {
  struct Case {
    bool accepted;
    LinkDialect dialect;
    std::vector<std::uint16_t> types;
  };
  const std::vector<Case> cases{
      {true, LinkDialect::Korvane, {8029, 8023, 8031, 214}},
      {true, LinkDialect::SlavaNap24, {8029, 8023, 8031, 214}},
      {true, LinkDialect::FaceNap, {8029, 8023, 214}},  // no block rules for older dialects
      {false, LinkDialect::Korvane, {8029, 8023, 214}},  // block rules only to a peer that dialled
  };
  for (const Case& c : cases) {
    SyncRun run;
    run.accepted = c.accepted;
    run.dialect = c.dialect;
    run.options.sync_bans = run.options.sync_blocks = true;
    run.content.own_name = "hub.example";
    run.content.own_alias = "Hub";
    ASSERT_TRUE(run.run());
    const auto messages = run.messages();
    EXPECT_EQ(types_of(messages), c.types) << static_cast<int>(c.dialect) << c.accepted;
    EXPECT_TRUE(run.lines.empty());
  }
}

// The server that dials sends its bans and accounts too (the accepting side keeps them), but no
// block rules.
TEST(InitialSyncRun, ADialledLinkGetsBansAndAccountsButNoBlocks) {
  SyncRun run;
  run.accepted = false;
  run.options.sync_bans = run.options.sync_blocks = run.options.sync_registered = true;
  run.add_accounts(2);
  run.content.bans = {bans::BanSyncRow{.username = "x"}};
  run.content.filename_blocks = {"*.exe"};
  run.content.local_users = {testing::registered_user("user0", 1)};
  ASSERT_TRUE(run.run());
  EXPECT_EQ(types_of(run.messages()), (std::vector<std::uint16_t>{8029, 8023, 8024, 8025, 8026, 8026, 8012, 214}));
}

TEST(InitialSyncRun, SectionsGoOutInOrder) {
  SyncRun run;
  run.options.sync_bans = run.options.sync_blocks = run.options.sync_registered = true;
  {
    auto directory = run.directory.try_lock();
    (*directory)->direct_servers["[other.example]:8888"] =
        DirectServerEntry{ServerAnnouncement{.host = "other.example", .link_id = 40}, 2};
  }
  run.add_accounts(1);
  run.content.bans = {bans::BanSyncRow{.username = "x"}};
  run.content.filename_blocks = {"*.exe"};
  run.content.local_users = {testing::registered_user("user0", 1), testing::local_user("bob")};
  SyncRemoteUser carol;
  carol.record.name = "carol";
  carol.origin_link_id = 40;
  carol.origin_generation = 2;
  carol.credential = protocol::SecretBytes("c");
  carol.channels = {"lobby"};
  run.content.remote_users = {carol};
  run.content.channels = {OutgoingSyncChannel{.name = "Lobby", .members = {SyncMemberEntry{.korvane_name = "bob", .name = "bob"}}}};

  ASSERT_TRUE(run.run());
  const auto messages = run.messages();
  EXPECT_EQ(types_of(messages), (std::vector<std::uint16_t>{8011, 8029, 8029, 8023, 8024, 8031, 8032, 8025, 8026, 8012,
                                                            8012, 8012, 8008, 400, 400, 214}));
  EXPECT_TRUE(messages[12].payload.starts_with("Lobby 1 "));
  EXPECT_EQ(messages[14].payload, "carol Lobby") << "the forwarded member follows the channel's own";
  auto directory = run.directory.try_lock();
  EXPECT_EQ((*directory)->peer_index.at(std::string(kSyncPeerName)).generation, kSyncGeneration);
}

// Of the users known through other links, only one that came through another link session from
// a server this run announces is told, under its home server; the others take no frame, neither
// their row nor a place in a channel, so a limit that counts only the told one is enough.
TEST(InitialSyncRun, OnlyUsersOfAnnouncedServersFromOtherLinksAreToldCountedAndListed) {
  SyncRun run;
  {
    auto directory = run.directory.try_lock();
    (*directory)->direct_servers["[other.example]:8888"] =
        DirectServerEntry{ServerAnnouncement{.host = "other.example", .link_id = 40}, 2};
  }
  const auto remote = [](std::string name, std::int32_t origin, LinkGeneration generation) {
    SyncRemoteUser user;
    user.record.name = std::move(name);
    user.origin_link_id = origin;
    user.origin_generation = generation;
    user.credential = protocol::SecretBytes("c");
    user.channels = {"lobby"};
    return user;
  };
  run.content.remote_users = {remote("same-link", 40, kSyncGeneration), remote("carol", 40, 2),
                              remote("unannounced", 41, 2)};
  run.content.channels = {OutgoingSyncChannel{.name = "Lobby"}};
  // 8011 and 8029 of the other server, the own 8029, carol's row, 8008, carol's 400, 214.
  run.options.frame_limit = 7;

  ASSERT_TRUE(run.run()) << ::testing::PrintToString(run.lines);
  const auto messages = run.messages();
  EXPECT_EQ(types_of(messages), (std::vector<std::uint16_t>{8011, 8029, 8029, 8012, 8008, 400, 214}));
  auto row = transport::decode_user_record({messages[3].type, protocol::Bytes::copy_of(messages[3].payload)},
                                           transport::kLinkTextCp932, LinkDialect::Korvane);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->name, "carol");
  EXPECT_EQ(row->link_id, 40) << "told under its home server, not this one";
  EXPECT_EQ(messages[5].payload, "carol Lobby");
}

// After the statistics that close the state, a Korvane peer is told what each server this run
// announces last reported, in an envelope from that server; a server the run does not announce
// is not named, and a peer of another dialect hears nothing more.
TEST(InitialSyncRun, AKorvanePeerHearsWhatEachAnnouncedServerLastReportedInItsName) {
  struct Case {
    LinkDialect dialect;
    std::vector<std::string> after_own;  // "origin type payload" of each frame after the own 214
  };
  const std::vector<Case> cases{
      {LinkDialect::Korvane, {"40 214 3 7 5000 100 1", "42 214 1 0 0 10"}},
      {LinkDialect::SlavaNap24, {}},
  };
  for (const Case& c : cases) {
    SyncRun run;
    run.dialect = c.dialect;
    {
      auto directory = run.directory.try_lock();
      (*directory)->direct_servers["[other.example]:8888"] =
          DirectServerEntry{ServerAnnouncement{.host = "other.example", .link_id = 40}, 2};
      (*directory)->servers_via["[other.example]:8888"] = {
          ServerAnnouncement{.host = "far.example", .link_id = 42, .parent_link_id = 40}};
    }
    run.content.server_statistics = {
        {.server_id = 40, .users = 3, .files = 7, .size = 5000, .user_limit = 100, .hub = true},
        {.server_id = 41, .users = 9, .files = 9, .size = 9, .user_limit = 9},  // not announced
        {.server_id = 42, .users = 1, .files = 0, .size = 0, .user_limit = 10},
    };
    ASSERT_TRUE(run.run()) << ::testing::PrintToString(run.lines);
    std::vector<std::string> after_own;
    bool own_seen = false;
    for (const Frame& frame : testing::split_frames(run.wire->taken(), true)) {
      if (frame.type != protocol::kLinkRoutedType) continue;
      const auto first = frame.payload.find(' ');
      const auto second = frame.payload.find(' ', first + 1);
      const std::string origin = frame.payload.substr(first + 1, second - first - 1);
      const std::string type = frame.payload.substr(0, first);
      if (own_seen) after_own.push_back(origin + " " + type + " " + frame.payload.substr(second + 1));
      own_seen = own_seen || (type == "214" && origin == std::to_string(testing::kOwnLinkId));
    }
    EXPECT_TRUE(own_seen);
    EXPECT_EQ(after_own, c.after_own) << static_cast<int>(c.dialect);
  }
}

TEST(InitialSyncRun, TheFrameLimitIsCheckedBeforeAnyWrite) {
  // 8029, two user rows, 214: four frames.
  for (const std::uint64_t limit : {4u, 3u}) {
    SyncRun run;
    run.options.frame_limit = limit;
    run.content.local_users = {testing::local_user("a"), testing::local_user("b")};
    const bool sent = run.run();
    EXPECT_EQ(sent, limit == 4) << limit;
    if (limit == 4) {
      EXPECT_EQ(run.messages().size(), 4u);
    } else {
      EXPECT_TRUE(run.wire->taken().empty());
      EXPECT_EQ(run.lines, std::vector<std::string>{sync_degraded_line("initial-sync-frame-limit")});
    }
  }
}

TEST(InitialSyncRun, ARegisteredBlockThatDoesNotFitIsDroppedWithItsUsers) {
  // Frame limit: 8029, 8023, the three users and 214 fit, the block's three frames on top do not.
  SyncRun frames;
  frames.options.sync_bans = frames.options.sync_registered = true;
  frames.options.frame_limit = 6;
  frames.add_accounts(2);
  frames.content.local_users = {testing::registered_user("user0", 1), testing::registered_user("user1", 2),
                                testing::local_user("guest")};

  // Byte limit: the block fits alone, not after the frames before it.
  SyncRun bytes;
  bytes.options.sync_bans = bytes.options.sync_registered = true;
  bytes.add_accounts(20);
  bytes.content.local_users = {testing::registered_user("user0", 1), testing::local_user("guest")};
  {
    SyncRun measure;
    measure.add_accounts(20);
    const auto block = build_registered_account_sync(RegisteredAccountSyncInputs{
        .accounts = measure.content.accounts, .application_key = measure.content.credential_key.get(),
        .dialect = LinkDialect::Korvane, .own_link_id = testing::kOwnLinkId, .max_payload = 65535,
        .byte_budget = 10'000'000});
    ASSERT_TRUE(block.has_value());
    bytes.options.byte_limit = block->running_total + 10;
  }

  for (SyncRun* run : {&frames, &bytes}) {
    ASSERT_TRUE(run->run());
    const auto messages = run->messages();
    EXPECT_EQ(run->lines, std::vector<std::string>{sync_degraded_line("registered-preflight-failed")});
    std::vector<std::string> users;
    for (const Frame& frame : messages) {
      EXPECT_NE(frame.type, 8025);
      EXPECT_NE(frame.type, 8026);
      if (frame.type == protocol::kLinkUserRecordType) users.push_back(frame.payload.substr(0, frame.payload.find(' ')));
    }
    EXPECT_EQ(users, std::vector<std::string>{"guest"});
  }
}

TEST(InitialSyncRun, OlderDialectsAreNotSentAddressBans) {
  struct Case {
    LinkDialect dialect;
    std::vector<std::string> targets;
  };
  const std::vector<Case> cases{{LinkDialect::SlavaNap24, {"a!*", "b!host.example"}},
                                {LinkDialect::Korvane, {"a!*", "b!host.example", "c!10.0.0.1", "d!10.0.0.0/8"}}};
  for (const Case& c : cases) {
    SyncRun run;
    run.dialect = c.dialect;
    run.options.sync_bans = true;
    run.content.bans = {bans::BanSyncRow{.username = "a"}, bans::BanSyncRow{.username = "b", .ip_address = "host.example"},
                        bans::BanSyncRow{.username = "c", .ip_address = "10.0.0.1"},
                        bans::BanSyncRow{.username = "d", .ip_address = "10.0.0.0/8"}};
    ASSERT_TRUE(run.run());
    std::vector<std::string> targets;
    for (const Frame& frame : run.messages()) {
      if (frame.type == protocol::kLinkBanListRowType) targets.push_back(frame.payload.substr(0, frame.payload.find(' ')));
    }
    EXPECT_EQ(targets, c.targets);
  }
}

TEST(InitialSyncRun, FailuresBeforeTheFirstWrite) {
  struct Case {
    std::string name;
    std::function<void(SyncRun&)> setup;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"channel name of 33 bytes", [](SyncRun& run) { run.content.channels = {OutgoingSyncChannel{.name = std::string(33, 'c')}}; },
       {sync_degraded_line("initial-sync-frame-overflow")}},
      {"forwarded user in a channel of 33 bytes",
       [](SyncRun& run) {
         auto directory = run.directory.try_lock();
         (*directory)->direct_servers["[o.example]:1"] = DirectServerEntry{ServerAnnouncement{.host = "o", .link_id = 4}, 1};
         SyncRemoteUser user;
         user.record.name = "carol";
         user.origin_link_id = 4;
         user.channels = {std::string(33, 'c')};
         run.content.remote_users = {user};
       },
       {}},
      {"stopping after the snapshot", [](SyncRun& run) { (void)run; }, {sync_degraded_line("initial-sync-unavailable")}},
  };
  for (const Case& c : cases) {
    SyncRun run;
    c.setup(run);
    bool sent = false;
    if (c.name == "stopping after the snapshot") {
      auto [sender, receiver] = rt::watch::channel<bool>(true);
      InitialSyncRunInputs in{.options = run.options, .directory = run.directory, .writer = &run.stream,
                              .shutdown = std::move(receiver),
                              .deadline = LinkSyncClock::now() + std::chrono::seconds(10),
                              .log = [&run](std::string_view line) { run.lines.emplace_back(line); }};
      sent = testing::run(send_initial_sync_content(std::move(in), std::move(run.content)));
    } else {
      sent = run.run();
    }
    EXPECT_FALSE(sent) << c.name;
    EXPECT_TRUE(run.wire->taken().empty()) << c.name;
    EXPECT_EQ(run.lines, c.lines) << c.name;
  }
}

TEST(InitialSyncRun, ARegisteredUserWithoutItsAccountEndsTheRun) {
  SyncRun run;
  run.content.local_users = {testing::local_user("bob"), testing::registered_user("alice", 9)};
  EXPECT_FALSE(run.run());
  EXPECT_EQ(run.lines, std::vector<std::string>{sync_degraded_line("online-account-unsynchronizable")});
  EXPECT_EQ(types_of(run.messages()), (std::vector<std::uint16_t>{8029, 8012})) << "what went out stays out";
}

TEST(InitialSyncRun, CompressedFramesKeepTheirOrderAcrossContainers) {
  SyncRun run;
  run.compress = true;
  for (int i = 0; i < 60; ++i) {
    SyncLocalUser user = testing::local_user("user" + std::to_string(i));
    user.record.third_text = std::string(100, 'x');
    run.content.local_users.push_back(std::move(user));
  }
  ASSERT_TRUE(run.run());
  const auto containers = testing::split_frames(run.wire->taken(), true);
  EXPECT_GT(containers.size(), 1u);
  const auto messages = run.messages();
  ASSERT_EQ(messages.size(), 62u);
  EXPECT_EQ(messages.front().type, std::uint16_t{8029});
  for (int i = 0; i < 60; ++i) {
    EXPECT_TRUE(messages[i + 1].payload.starts_with("user" + std::to_string(i) + " ")) << i;
  }
  EXPECT_EQ(messages.back().type, std::uint16_t{214});
}

}  // namespace
}  // namespace korvane::server_link
