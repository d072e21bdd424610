// Joins the server makes for a session: confinement re-entry, refusals and their lines, the
// keyword autojoin candidates and bounds, and the forced entry after login on a virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../../links/privileged_broadcast/recording_link_broadcaster.hpp"
#include "../../../storage/db/temp_database.hpp"
#include "../../session_registry/registry_test_support.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/texts/presence_notices.hpp"
#include "state/channels/joins/force_enter.hpp"
#include "state/channels/joins/join_on_behalf.hpp"
#include "state/channels/joins/keyword_autojoin.hpp"
#include "state/channels/traffic/channel_part.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/context/canned_replies.hpp"
#include "state/context/context_construction.hpp"
#include "state/session_registry/session_registry.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::channel_joins::channel_joins_tests {
namespace {

using open_nap_settings::ForceEnterLevel;
using open_nap_settings::ForceEnterRule;
using session_registry::SessionHandle;

std::string joins_frame_text(const protocol::Bytes& frame) {
  const auto view = frame.view();
  const unsigned type = static_cast<unsigned char>(view[2]) | (static_cast<unsigned char>(view[3]) << 8);
  return std::to_string(type) + ":" + std::string(view.substr(4));
}

// The settle table's clock, moved on by the forced entry's sleeps.
struct VirtualSettleClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::vector<std::chrono::steady_clock::time_point> sleeps;
};

rt::Awaitable<void> advance_virtual_clock(std::shared_ptr<VirtualSettleClock> clock,
                                          std::chrono::steady_clock::time_point until) {
  clock->sleeps.push_back(until);
  clock->now = std::max(clock->now, until);
  co_return;
}

class ChannelJoinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(db_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    auto connection = db_.connect();
    db::testing::exec(connection,
                      "UPDATE channel_runtime_policy SET allow_dynamic_create = 1, max_channels_per_user = 3");
    runtime_bootstrap::SessionRuntimeContextInputs inputs;
    inputs.session_registry = registry;
    inputs.server_name = "hub.example";
    inputs.frame_limit = 2048;
    auto built = runtime_bootstrap::new_session_runtime_context(std::move(inputs));
    ASSERT_TRUE(built.has_value());
    context = std::move(*built);
    start_channels();
    auto settle = std::make_shared<user_services::ShareSettleContext>();
    settle->settings = context.cells.force_enter;
    settle->clock = [clock = clock] { return clock->now; };
    context.share_settle = settle;
    context.cells.keyword_file_autojoin =
        std::make_shared<rt::Mutex<open_nap_settings::KeywordAutojoin>>(open_nap_settings::KeywordAutojoin{true, "kw_"});
  }

  // The registered channels, then the channel service loaded from the store.
  void register_channels(const std::vector<std::tuple<std::string, std::uint8_t, std::uint16_t>>& channels) {
    std::vector<channel::RegisteredChannel> records;
    for (const auto& [name, level, limit] : channels) {
      records.push_back(*channel::new_registered_channel(name, "topic", false, level, limit));
    }
    const auto current = channel::load_registered_channels(*database_);
    ASSERT_TRUE(current.has_value());
    ASSERT_TRUE(channel::replace_registered_channels(*database_, current->revision, records).has_value());
    start_channels();
  }
  void start_channels() {
    auto service = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        *database_, 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(service.has_value());
    context.channels = std::make_shared<channel_list::ChannelListService>(std::move(*service));
  }

  void force_enter(bool enabled, bool confinement, std::vector<ForceEnterRule> rules) {
    open_nap_settings::ForceEnterSettings settings;
    settings.enabled = enabled;
    settings.confinement_enabled = confinement;
    settings.rules = std::move(rules);
    settings.share_settle_secs = 10;
    open_nap_settings::set_force_enter_cell(*context.cells.force_enter, std::move(settings));
  }

  SessionHandle online(const std::string& name, std::uint8_t n, std::uint8_t level = 1) {
    auto session = session_registry::testing::commit_online_session(*registry, name, n, level);
    receivers.emplace(name, std::move(session.receiver));
    return session.handle;
  }

  std::vector<std::string> received(const std::string& name) {
    std::vector<std::string> texts;
    while (auto message = receivers.at(name).try_take()) {
      for (const auto& frame : message->frames) texts.push_back(joins_frame_text(frame));
    }
    return texts;
  }

  std::vector<std::string> channels_of(const SessionHandle& session) {
    return channel_membership::snapshot_session_channels(context.channels->registry, session).value();
  }

  JoinLineWriter writer() {
    return [lines = lines_](std::string_view line) { lines->emplace_back(line); };
  }

  OnBehalfResult join_for(const SessionHandle& session, std::string channel, JoinOrigin origin) {
    auto snapshot = registry->snapshot_session(session).value().value();
    return rt::block_on(runtime, join_channel_on_behalf(context, session, std::move(snapshot),
                                                        OnBehalfJoin{std::move(channel), origin}, writer()));
  }

  void run_force_enter(const SessionHandle& session) {
    ForceEnterTask task{.context = context, .session = session, .write_line = writer()};
    task.sleep_until = [clock = clock](std::chrono::steady_clock::time_point until) {
      return advance_virtual_clock(clock, until);
    };
    rt::block_on(runtime, force_enter_task(std::move(task)));
  }

  db::testing::TempDatabase db_;
  std::optional<db::MainDatabase> database_;
  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  runtime_bootstrap::SessionRuntimeContext context;
  std::map<std::string, session_registry::EgressReceiver> receivers;
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<VirtualSettleClock> clock = std::make_shared<VirtualSettleClock>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(ChannelJoinsTest, ConfinementBringsBackOnlyTheLevelsTheRuleNames) {
  const struct {
    const char* name;
    bool confinement;
    std::vector<ForceEnterLevel> levels;
    std::string rule_channel;
    bool settling;
    bool rejoined;
    std::uint8_t level = 1;
  } cases[] = {
      {"a User under a rule that lists user", true, {ForceEnterLevel::user}, "#forced", false, true},
      {"confinement off", false, {ForceEnterLevel::user}, "#forced", false, false},
      {"a rule for staff only",
       true,
       {ForceEnterLevel::moderator, ForceEnterLevel::admin, ForceEnterLevel::elite},
       "#forced",
       false,
       false},
      {"a rule name in other letter case", true, {ForceEnterLevel::user}, "#Forced", false, false},
      {"shares still settling", true, {ForceEnterLevel::user}, "#forced", true, false},
      {"a Moderator under a rule for user and leech",
       true,
       {ForceEnterLevel::user, ForceEnterLevel::leech},
       "#forced",
       false,
       false,
       2},
      {"an Elite under a rule that lists elite", true, {ForceEnterLevel::elite}, "#forced", false, true, 4},
      {"the console user under a rule of every level",
       true,
       {ForceEnterLevel::leech, ForceEnterLevel::user, ForceEnterLevel::moderator, ForceEnterLevel::admin,
        ForceEnterLevel::elite},
       "#forced",
       false,
       false,
       5},
  };
  register_channels({{"#forced", 0, 100}});
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    force_enter(true, c.confinement, {ForceEnterRule{c.rule_channel, c.levels}});
    const std::string nick = "user" + std::to_string(n);
    const auto user = online(nick, n++, c.level);
    if (c.settling) (void)user_services::start_share_settle(*context.share_settle, user);
    rt::block_on(runtime, rejoin_confined_channel(context, user, "#forced", writer()));
    EXPECT_EQ(channels_of(user) == std::vector<std::string>{"#forced"}, c.rejoined);
    const auto frames = received(nick);
    EXPECT_EQ(!frames.empty() && frames.front() == "405:#forced", c.rejoined);
  }
  EXPECT_TRUE(lines_->empty());
}

TEST_F(ChannelJoinsTest, RefusedJoinsSendTheRefusalAndLogOnlyForcedOrigins) {
  register_channels({{"#full", 0, 2}, {"staff", 2, 100}});
  force_enter(true, true, {ForceEnterRule{"#full", {ForceEnterLevel::user}}});
  const auto a = online("a", 1);
  const auto b = online("b", 2);
  ASSERT_FALSE(join_for(a, "#full", JoinOrigin::Client).refused);
  ASSERT_FALSE(join_for(b, "#full", JoinOrigin::Client).refused);
  const auto bob = online("bob", 3);

  rt::block_on(runtime, rejoin_confined_channel(context, bob, "#full", writer()));
  EXPECT_EQ(received("bob"), (std::vector<std::string>{"404:Channel is full"}));
  EXPECT_EQ(*lines_, (std::vector<std::string>{
                         "KORVANE_FORCE_ENTER_SKIPPED user=bob ip=192.0.2.3 join-refused origin=Confinement "
                         "reason=ChannelFull"}));
  lines_->clear();

  // A forced entry is held to the member limit too: only a password would be bypassed.
  const auto carl = online("carl", 4);
  const auto forced = join_for(carl, "#full", JoinOrigin::ForceEnter);
  EXPECT_TRUE(forced.refused);
  EXPECT_EQ(forced.reason, channel_membership::ChannelMembershipError::ChannelFull);
  EXPECT_EQ(lines_->size(), 1u);
  lines_->clear();
  (void)received("bob");

  // A keyword autojoin into a channel the user may not enter: the refusal frame, no forced-entry
  // line; the keyword step logs its own skip.
  rt::block_on(runtime, run_keyword_autojoin(context, bob, {"kw_staff.mp3"}, false, writer()));
  EXPECT_EQ(received("bob").size(), 1u);
  EXPECT_TRUE(channels_of(bob).empty());
  EXPECT_EQ(*lines_, (std::vector<std::string>{"KORVANE_KEYWORD_AUTOJOIN_SKIPPED user=bob ip=192.0.2.3 stage=join "
                                               "cause=ActorClosed"}));
}

// The server's own joins are tried again and again: a refusal is told (frame and line) when it
// is news for the session and channel, not at every attempt; a join in between, or another
// channel, makes the next refusal news. A user's own join is always answered.
TEST_F(ChannelJoinsTest, ARepeatedServerJoinRefusalIsToldOncePerChange) {
  register_channels({{"#full", 0, 2}, {"#staff", 2, 100}});
  force_enter(true, true, {ForceEnterRule{"#full", {ForceEnterLevel::user}}});
  const auto a = online("a", 1);
  const auto c = online("c", 3);
  ASSERT_FALSE(join_for(a, "#full", JoinOrigin::Client).refused);
  ASSERT_FALSE(join_for(c, "#full", JoinOrigin::Client).refused);
  const auto bob = online("bob", 2);
  struct Step {
    std::string name;
    std::function<void()> before;
    std::string channel;
    JoinOrigin origin;
    bool refused;
    bool told;
  };
  const std::vector<Step> steps{
      {"the first refusal", [] {}, "#full", JoinOrigin::Confinement, true, true},
      {"the same again", [] {}, "#full", JoinOrigin::Confinement, true, false},
      {"and again, as a forced entry", [] {}, "#full", JoinOrigin::ForceEnter, true, false},
      {"another channel's refusal", [] {}, "#staff", JoinOrigin::Confinement, true, true},
      {"the user's own join", [] {}, "#full", JoinOrigin::Client, true, true},
      {"room made: the join succeeds",
       [&] { ASSERT_TRUE(channel_membership::leave_all_channels(context.channels->registry, a).has_value()); },
       "#full", JoinOrigin::Confinement, false, false},
      {"the other channel's refusal stays told", [] {}, "#staff", JoinOrigin::Confinement, true, false},
      {"left, and full again: news",
       [&] {
         ASSERT_TRUE(channel_membership::part_channel(context.channels->registry, bob, "#full", false, false));
         ASSERT_FALSE(join_for(a, "#full", JoinOrigin::Client).refused);
       },
       "#full", JoinOrigin::Confinement, true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    (void)received("bob");
    lines_->clear();
    const auto result = join_for(bob, step.channel, step.origin);
    EXPECT_EQ(result.refused, step.refused);
    std::vector<std::string> frames;
    std::vector<std::string> lines;
    if (step.told) {
      const auto canned = runtime_bootstrap::current_canned(context.canned);
      frames.push_back(joins_frame_text(canned->channel_join_failures[*join_refusal_frame_index(*result.reason)]));
      if (step.origin != JoinOrigin::Client) {
        lines.push_back("KORVANE_FORCE_ENTER_SKIPPED user=bob ip=192.0.2.2 join-refused origin=" +
                        std::string(join_origin_name(step.origin)) + " reason=" +
                        std::string(channel_membership::channel_membership_error_name(*result.reason)));
      }
    }
    std::vector<std::string> refusals;
    for (auto& text : received("bob")) {
      if (text.starts_with("404:")) refusals.push_back(text);
    }
    EXPECT_EQ(refusals, frames);
    EXPECT_EQ(*lines_, lines);
  }
}

TEST(KeywordAutojoinCandidates, FromTheCountedFilesBaseNames) {
  const struct {
    std::vector<std::string> files;
    std::size_t cap;
    std::vector<std::string> channels;
  } cases[] = {
      {{"kw_jazz.mp3"}, 10, {"jazz"}},
      {{"kw_.mp3"}, 10, {}},
      {{"music/kw_a.b.mp3"}, 10, {"a.b"}},
      {{"C:\\music\\kw_rock.ogg", "kw_noextension"}, 10, {"rock", "noextension"}},
      {{"jazz.mp3", "music/kw_x/song.mp3", "xkw_y.mp3"}, 10, {}},
      {{"kw_Jazz.mp3", "other/kw_JAZZ.wav", "kw_jazz.mp3"}, 10, {"Jazz"}},
      {{"kw_a.mp3", "kw_b.mp3", "kw_c.mp3"}, 2, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyword_autojoin_candidates("kw_", c.files, false, c.cap), c.channels) << c.files.front();
  }
  EXPECT_TRUE(keyword_autojoin_candidates("", {"kw_jazz.mp3"}, false, 10).empty());
}

TEST_F(ChannelJoinsTest, KeywordAutojoinStopsAtTheChannelCap) {
  const auto alice = online("alice", 1);
  ASSERT_FALSE(join_for(alice, "a0", JoinOrigin::Client).refused);
  std::vector<std::string> files;
  for (int i = 0; i < 10000; ++i) files.push_back("kw_c" + std::to_string(i % 50) + ".mp3");
  files.insert(files.begin(), "kw_A0.mp3");  // already joined

  // While settling the candidates wait, cut to the room left (cap 3, one channel joined).
  const auto settle = user_services::start_share_settle(*context.share_settle, alice);
  (void)settle;
  rt::block_on(runtime, run_keyword_autojoin(context, alice, files, false, writer()));
  EXPECT_EQ(channels_of(alice), (std::vector<std::string>{"#a0"}));
  EXPECT_EQ(user_services::finish_share_settle(*context.share_settle, alice),
            (std::vector<std::string>{"c0", "c1"}));

  // Settled: joined now, two more channels and no further.
  rt::block_on(runtime, run_keyword_autojoin(context, alice, files, false, writer()));
  EXPECT_EQ(channels_of(alice), (std::vector<std::string>{"#a0", "#c0", "#c1"}));
  EXPECT_TRUE(lines_->empty());
}

TEST_F(ChannelJoinsTest, ForcedEntryAfterTheSharesSettle) {
  register_channels({{"#lobby", 0, 100}, {"#mods", 2, 100}});
  const struct {
    const char* name;
    bool enabled;
    std::uint8_t level;
    bool logs_out;
    std::vector<std::string> channels;
  } cases[] = {
      {"a User gets the user rule and then its deferred autojoin", true, 1, false, {"#jazz", "#lobby"}},
      {"a Moderator gets both rules", true, 2, false, {"#jazz", "#lobby", "#mods"}},
      {"forced entry off: the deferred autojoin still comes", false, 1, false, {"#jazz"}},
      {"logged out while settling: nothing", true, 1, true, {}},
      {"the console gets no forced entry", true, 5, false, {"#jazz"}},
  };
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    force_enter(c.enabled, true,
                {ForceEnterRule{"#lobby", {ForceEnterLevel::user, ForceEnterLevel::moderator}},
                 ForceEnterRule{"#mods", {ForceEnterLevel::moderator}}});
    const std::string nick = "login" + std::to_string(n);
    const auto user = online(nick, n++, c.level);
    const auto started = clock->now;
    clock->sleeps.clear();
    (void)user_services::start_share_settle(*context.share_settle, user);
    rt::block_on(runtime, run_keyword_autojoin(context, user, {"kw_jazz.mp3"}, false, writer()));
    EXPECT_TRUE(channels_of(user).empty()) << "nothing is joined while settling";
    if (c.logs_out) {
      ASSERT_TRUE(registry->unregister_session(user, false).has_value());
    }
    run_force_enter(user);
    auto joined = channels_of(user);
    std::ranges::sort(joined);
    EXPECT_EQ(joined, c.channels);
    EXPECT_FALSE(user_services::is_share_settling(*context.share_settle, user));
    EXPECT_TRUE(user_services::finish_share_settle(*context.share_settle, user).empty());
    // The joins come at the stored deadline, not a settle period after it.
    EXPECT_EQ(clock->sleeps, (std::vector<std::chrono::steady_clock::time_point>{started + std::chrono::seconds(10)}));
  }
  EXPECT_TRUE(lines_->empty());
}

// The settling sessions of a settle table wait in one task: each period ends no sooner than its
// own deadline (a deadline moved on by share activity at the newer one), and a session whose
// period ended otherwise first is joined nowhere.
TEST_F(ChannelJoinsTest, SettlingSessionsWaitTogetherUntilEachOnesDeadline) {
  using std::chrono::milliseconds;
  register_channels({{"#lobby", 0, 100}});
  force_enter(true, false, {ForceEnterRule{"#lobby", {ForceEnterLevel::user}}});
  context.share_settle->clock = [] { return std::chrono::steady_clock::now(); };
  const auto sooner = online("sooner", 1);
  const auto later = online("later", 2);
  const auto moved = online("moved", 3);
  const auto ended = online("ended", 4);
  const auto start = std::chrono::steady_clock::now();
  const auto set_deadline = [&](const SessionHandle& session, milliseconds after) {
    (void)context.share_settle->deadlines->with([&](auto& table) { table[session] = start + after; });
  };
  const std::pair<SessionHandle, milliseconds> settling[] = {
      {later, milliseconds{300}}, {sooner, milliseconds{50}}, {moved, milliseconds{100}}, {ended, milliseconds{150}}};
  for (const auto& [session, after] : settling) {
    (void)user_services::start_share_settle(*context.share_settle, session);
    set_deadline(session, after);
    spawn_force_enter_task(runtime, ForceEnterTask{.context = context, .session = session});
  }
  set_deadline(moved, milliseconds{400});
  (void)user_services::finish_share_settle(*context.share_settle, ended);

  const std::pair<SessionHandle, milliseconds> joining[] = {
      {sooner, milliseconds{50}}, {later, milliseconds{300}}, {moved, milliseconds{400}}};
  for (const auto& [session, deadline] : joining) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (channels_of(session).empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds{2});
    }
    EXPECT_GE(std::chrono::steady_clock::now(), start + deadline);
    EXPECT_EQ(channels_of(session), (std::vector<std::string>{"#lobby"}));
    EXPECT_FALSE(user_services::is_share_settling(*context.share_settle, session));
  }
  EXPECT_TRUE(channels_of(ended).empty());
}

TEST_F(ChannelJoinsTest, TheLevelIsJudgedAtEachRule) {
  register_channels({{"#full", 0, 2}, {"#mods", 2, 100}});
  const auto a = online("a", 1);
  const auto b = online("b", 2);
  ASSERT_FALSE(join_for(a, "#full", JoinOrigin::Client).refused);
  ASSERT_FALSE(join_for(b, "#full", JoinOrigin::Client).refused);
  force_enter(true, true,
              {ForceEnterRule{"#full", {ForceEnterLevel::user, ForceEnterLevel::moderator}},
               ForceEnterRule{"#mods", {ForceEnterLevel::moderator}}});
  const auto riser = online("riser", 3, 1);
  (void)user_services::start_share_settle(*context.share_settle, riser);
  // The refusal at the first rule is the moment the user is made a Moderator.
  ForceEnterTask task{.context = context, .session = riser};
  task.write_line = [this, riser, lines = lines_](std::string_view line) {
    lines->emplace_back(line);
    ASSERT_TRUE(registry->project_registration_onto_sessions(riser, std::nullopt, 2, false).has_value());
  };
  task.sleep_until = [clock = clock](std::chrono::steady_clock::time_point until) {
    return advance_virtual_clock(clock, until);
  };
  rt::block_on(runtime, force_enter_task(std::move(task)));
  EXPECT_EQ(channels_of(riser), (std::vector<std::string>{"#mods"}));
  EXPECT_EQ(*lines_, (std::vector<std::string>{"KORVANE_FORCE_ENTER_SKIPPED user=riser ip=192.0.2.3 join-refused "
                                               "origin=ForceEnter reason=ChannelFull"}));
}

TEST_F(ChannelJoinsTest, AServerJoinTellsTheLinksOfTheUsersFirstSessionInTheChannel) {
  register_channels({{"#lobby", 0, 100}, {"#full", 0, 2}});
  const auto a = online("a", 1);
  const auto b = online("b", 2);
  const auto c = online("c", 3);
  const auto d = online("d", 4);
  // No link layer: the joins are made and nothing is said about links.
  ASSERT_FALSE(join_for(a, "#full", JoinOrigin::ForceEnter).refused);
  ASSERT_FALSE(join_for(b, "#full", JoinOrigin::Client).refused);
  EXPECT_TRUE(lines_->empty());

  auto links = std::make_shared<privileged_link_broadcast::testing::RecordingLinkBroadcaster>();
  ASSERT_TRUE(context.link_broadcaster->with(
      [&](std::weak_ptr<privileged_link_broadcast::ServerLinkBroadcaster>& held) { held = links; }));
  struct Case {
    const char* what;
    SessionHandle who;
    const char* channel;
    JoinOrigin origin;
    std::vector<std::string> relayed;
  };
  const Case cases[] = {
      {"a forced entry", a, "#lobby", JoinOrigin::ForceEnter, {"membership|1|#lobby|a|00"}},
      {"a keyword join of another user", b, "#lobby", JoinOrigin::Client, {"membership|1|#lobby|b|00"}},
      {"already a member", a, "#lobby", JoinOrigin::Confinement, {}},
      {"a confinement re-entry", d, "#lobby", JoinOrigin::Confinement, {"membership|1|#lobby|d|00"}},
      {"refused: the channel is full", c, "#full", JoinOrigin::Client, {}},
  };
  for (const auto& c : cases) {
    (void)join_for(c.who, c.channel, c.origin);
    EXPECT_EQ(std::exchange(links->relayed, {}), c.relayed) << c.what;
  }

  // A refusal of the link layer is logged; the join stands.
  links->fail_channel_with = privileged_link_broadcast::LinkBroadcastError::EncodingUnavailable;
  lines_->clear();
  EXPECT_FALSE(join_for(c, "#lobby", JoinOrigin::ForceEnter).refused);
  EXPECT_EQ(*lines_, std::vector<std::string>{"OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error=EncodingUnavailable"});
  EXPECT_EQ(channels_of(c), std::vector<std::string>{"#lobby"});
}

}  // namespace
}  // namespace korvane::channel_joins::channel_joins_tests
