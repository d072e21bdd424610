#include "commands/operator_standing/user_muzzle.hpp"

#include <set>

#include "storage/db/statement.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/task.hpp"
#include "standing_test_support.hpp"

namespace korvane::operator_standing {
namespace user_muzzle_test {

using operator_notices::testing::SessionOptions;
using session_registry::SessionHandle;

// Links whose first send waits until the test lets it go; it tells when it started waiting.
class HeldFirstSend : public LinkBroadcaster {
 public:
  rt::Awaitable<std::vector<AttachedLinkUser>> attached_link_users() override {
    co_return std::vector<AttachedLinkUser>{};
  }
  rt::Awaitable<bool> broadcast_client_message(std::uint16_t, std::string, std::string, bool, bool) override {
    if (!waiting) co_return true;
    auto gate = std::move(*waiting);
    waiting.reset();
    (void)std::move(*entered).send();
    (void)co_await gate.recv();
    co_return true;
  }
  std::optional<rt::oneshot::Sender<void>> entered;
  std::optional<rt::oneshot::Receiver<void>> waiting;
};

class UserMuzzle : public testing::StandingFixture {
 protected:
  std::int64_t stored_bits(std::string_view name) {
    db::Connection connection = temp_->connect();
    return db::query_single_row(connection,
                                "SELECT user_link_sync.state_bits FROM users JOIN user_link_sync ON "
                                "user_link_sync.user_id = users.id WHERE users.username = ?1",
                                {name}, db::read_integer_column)
        .value_or(-1);
  }

  // A request of the actor session (Moderator "mod" unless said otherwise).
  MuzzleRequest request(std::optional<SessionHandle> actor, std::uint64_t level, std::string actor_name,
                        std::string payload, MuzzleKind kind) {
    std::string target = payload.substr(0, payload.find(' '));
    return MuzzleRequest{.actor_session = actor,
                         .origin = std::nullopt,
                         .actor_level = level,
                         .actor_name = std::move(actor_name),
                         .arguments = MuzzleArguments{std::move(target), std::move(payload), kind},
                         .reply_route = std::nullopt,
                         .utf8 = true};
  }

  MuzzleOutcome run(MuzzleRequest r) { return rt::block_on(runtime_, muzzle_user(standing(), std::move(r))); }

  static std::vector<std::string> texts(const MuzzleOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& frame : outcome.replies) out.emplace_back(frame.view().substr(4));
    return out;
  }
};

TEST_F(UserMuzzle, WhoMayMuzzleWhom) {
  const auto mod = online("mod", 1, {.level = 2});
  const auto user = online("user", 2, {.level = 1});
  online("peer", 3, {.level = 2});
  online("admin", 4, {.level = 3});
  online("elite", 5, {.level = 4});
  const auto muzzled_admin = online("madmin", 6, {.level = 3});
  ASSERT_EQ(registry->set_session_muzzled(muzzled_admin, false, true).value(), 0);
  open_nap_settings::set_console_username_cell(*console, "Boss");

  struct Case {
    const char* name;
    std::optional<SessionHandle> actor;
    std::uint64_t actor_level;
    std::string actor_name;
    std::string payload;
    MuzzleKind kind;
    OperatorCommandStatus status;
    std::vector<std::string> reply;
  };
  const std::vector<Case> cases = {
      {"a User may not muzzle", user, 1, "user", "peer", MuzzleKind::Muzzle, OperatorCommandStatus::Refused,
       {"permission denied"}},
      {"a Moderator muzzles a User", mod, 2, "mod", "user", MuzzleKind::Muzzle, OperatorCommandStatus::Applied, {}},
      {"twice is refused", mod, 2, "mod", "user", MuzzleKind::Muzzle, OperatorCommandStatus::Refused,
       {"Already muzzled"}},
      {"not a Moderator's equal", mod, 2, "mod", "peer", MuzzleKind::Muzzle, OperatorCommandStatus::Refused,
       {"permission denied"}},
      {"nor an Admin", mod, 2, "mod", "admin", MuzzleKind::Invert, OperatorCommandStatus::Refused,
       {"permission denied"}},
      {"but may unmuzzle one", mod, 2, "mod", "madmin", MuzzleKind::Unmuzzle, OperatorCommandStatus::Applied, {}},
      {"not muzzled", mod, 2, "mod", "admin", MuzzleKind::Unmuzzle, OperatorCommandStatus::Refused,
       {"Not muzzled"}},
      {"the console muzzles an Elite", std::nullopt, 5, "boss", "elite", MuzzleKind::Invert,
       OperatorCommandStatus::Applied, {}},
      {"an actor that is no longer what it was", mod, 3, "mod", "peer", MuzzleKind::Muzzle,
       OperatorCommandStatus::Abandoned, {}},
      {"invert of nobody online", mod, 2, "mod", "ghost", MuzzleKind::Invert, OperatorCommandStatus::Refused,
       {"No such user"}},
      {"a name that does not decode", mod, 2, "mod", "\xFF", MuzzleKind::Muzzle, OperatorCommandStatus::Refused,
       {"wrong number of arguments"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = run(request(c.actor, c.actor_level, c.actor_name, c.payload, c.kind));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(texts(outcome), c.reply);
  }
  EXPECT_TRUE(registry->snapshot_session(user)->value().identity.muzzled);
  EXPECT_FALSE(registry->snapshot_session(muzzled_admin)->value().identity.muzzled);
  EXPECT_TRUE(registry->lookup_user_sessions("elite")->front().identity.muzzled);

  auto missing = request(mod, 2, "mod", "user", MuzzleKind::Muzzle);
  missing.arguments.reset();
  EXPECT_EQ(texts(run(missing)), std::vector<std::string>{"wrong number of arguments"});
}

TEST_F(UserMuzzle, AMuzzleTellsTheOperatorsAndEveryTerminalWithTheReason) {
  const auto mod = online("mod", 1, {.level = 2});
  online("bob", 2, {.level = 1});
  online("bob", 3, {.level = 1, .utf8 = false});
  const auto outcome = run(request(mod, 2, "mod", "bob \"too loud\"", MuzzleKind::Muzzle));
  EXPECT_EQ(outcome.state, MuzzleState::Muzzled);
  EXPECT_EQ(taken(1), std::vector<std::string>{"bob was muzzled by mod : too loud"});
  EXPECT_EQ(taken(2), std::vector<std::string>{"You were muzzled: too loud"});
  EXPECT_EQ(taken(3), std::vector<std::string>{"You were muzzled: too loud"});
  ASSERT_EQ(log->events.size(), 1u);
  ASSERT_TRUE(log->events[0].notice.has_value());
  EXPECT_EQ(log->events[0].notice->kind, operator_notices::NoticeKind::muzzle);
  ASSERT_EQ(log->events[0].notice->fields.size(), 1u);
  EXPECT_EQ(log->events[0].notice->fields[0].second, "too loud");
  EXPECT_TRUE(synced.empty());  // no account: nothing stored

  const auto lifted = run(request(mod, 2, "mod", "bob", MuzzleKind::Invert));
  EXPECT_EQ(lifted.state, MuzzleState::NotMuzzled);
  EXPECT_EQ(taken(1), std::vector<std::string>{"bob was unmuzzled by mod"});
  EXPECT_EQ(taken(2), std::vector<std::string>{"You were unmuzzled."});
}

TEST_F(UserMuzzle, AnUnmuzzleEndsARunningFloodMuzzle) {
  const auto mod = online("mod", 1, {.level = 2});
  const auto bob = online("bob", 2, {.level = 1});
  // A flood muzzle: the deadline runs, the flag is clear.
  const session_registry::FloodPolicy policy{
      .window_secs = 10, .repeat_limit = 10, .message_limit = 1, .block_minutes = 1, .enabled = true};
  const auto now = std::chrono::steady_clock::now();
  (void)registry->check_flood(bob, "#a", "x", policy, now);
  (void)registry->check_flood(bob, "#a", "y", policy, now);
  (void)registry->check_flood(bob, "#a", "z", policy, now);
  ASSERT_TRUE(registry->is_user_muzzled(bob, std::chrono::steady_clock::now()).value());
  const auto outcome = run(request(mod, 2, "mod", "bob", MuzzleKind::Unmuzzle));
  EXPECT_EQ(outcome.status, OperatorCommandStatus::Applied);
  EXPECT_FALSE(registry->is_user_muzzled(bob, std::chrono::steady_clock::now()).value());
}

TEST_F(UserMuzzle, AnOfflineAccountChangesOnlyItsStoredBit) {
  const auto mod = online("mod", 1, {.level = 2});
  add_account("carl", 1);
  EXPECT_EQ(texts(run(request(mod, 2, "mod", "carl", MuzzleKind::Invert))), std::vector<std::string>{"No such user"});
  const auto outcome = run(request(mod, 2, "mod", "carl spam", MuzzleKind::Muzzle));
  EXPECT_EQ(outcome.status, OperatorCommandStatus::Applied);
  EXPECT_EQ(stored_bits("carl") & 1, 1);
  EXPECT_EQ(synced, std::vector<std::string>{"carl"});
  EXPECT_EQ(texts(run(request(mod, 2, "mod", "carl", MuzzleKind::Muzzle))),
            std::vector<std::string>{"Already muzzled"});
  EXPECT_EQ(run(request(mod, 2, "mod", "carl", MuzzleKind::Unmuzzle)).state, MuzzleState::NotMuzzled);
  EXPECT_EQ(stored_bits("carl") & 1, 0);
}

TEST_F(UserMuzzle, ALinkedActorAndALinkedTarget) {
  ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
  for (auto [name, level] : {std::pair{"farop", 3}, std::pair{"faruser", 1}}) {
    remote_user_directory::RemoteUser user;
    user.nickname = name;
    user.link = 1;
    user.server_id = 10;
    user.level = static_cast<std::uint64_t>(level);
    ASSERT_EQ(directory->record_remote_user(user)->result, remote_user_directory::RecordResult::Recorded);
  }
  auto linked = request(std::nullopt, 3, "farop", "faruser", MuzzleKind::Muzzle);
  linked.origin = ActorOrigin{.server_id = 10, .link = 1};
  EXPECT_EQ(run(linked).status, OperatorCommandStatus::Applied);
  EXPECT_TRUE(directory->find_remote_user("faruser")->value().muzzled);
  // The actor must still be bound to the origin it spoke from.
  linked.origin = ActorOrigin{.server_id = 11, .link = 1};
  linked.arguments->kind = MuzzleKind::Unmuzzle;
  EXPECT_EQ(run(linked).status, OperatorCommandStatus::Abandoned);
  EXPECT_TRUE(directory->find_remote_user("faruser")->value().muzzled);
}

TEST_F(UserMuzzle, OfTwoConcurrentMuzzlesOneIsAbandoned) {
  const auto mod = online("mod", 1, {.level = 2});
  online("bob", 2, {.level = 1});
  const auto statuses = rt::block_on(runtime_, [&]() -> rt::Awaitable<std::multiset<OperatorCommandStatus>> {
    auto first = rt::spawn(runtime_, muzzle_user(standing(), request(mod, 2, "mod", "bob", MuzzleKind::Muzzle)));
    auto second = rt::spawn(runtime_, muzzle_user(standing(), request(mod, 2, "mod", "bob", MuzzleKind::Muzzle)));
    auto a = co_await first.join();
    auto b = co_await second.join();
    co_return std::multiset<OperatorCommandStatus>{a->status, b->status};
  }());
  EXPECT_EQ(statuses, (std::multiset<OperatorCommandStatus>{OperatorCommandStatus::Applied,
                                                            OperatorCommandStatus::Abandoned}));
}

TEST_F(UserMuzzle, TwoChangesInARowAreToldInTheOrderTheyApplied) {
  const auto mod = online("mod", 1, {.level = 2});
  online("bob", 2, {.level = 1});
  auto links = std::make_shared<HeldFirstSend>();
  auto [entered_tx, entered_rx] = rt::oneshot::channel<void>();
  auto [gate_tx, gate_rx] = rt::oneshot::channel<void>();
  links->entered.emplace(std::move(entered_tx));
  links->waiting.emplace(std::move(gate_rx));
  auto slot = std::make_shared<LinkBroadcasterSlot>();
  slot->install(links);
  StandingContext context = standing();
  context.link_broadcaster = slot;
  context.orders = std::make_shared<UserStateOrders>();

  // The muzzle is still being sent to the links when the unmuzzle applies: bob and the operators
  // read the muzzle first and the unmuzzle last, as it stands.
  const auto statuses = rt::block_on(runtime_, [&]() -> rt::Awaitable<std::vector<MuzzleState>> {
    auto muzzling = rt::spawn(runtime_, muzzle_user(context, request(mod, 2, "mod", "bob", MuzzleKind::Muzzle)));
    (void)co_await entered_rx.recv();
    const MuzzleOutcome lifted = co_await muzzle_user(context, request(mod, 2, "mod", "bob", MuzzleKind::Unmuzzle));
    (void)std::move(gate_tx).send();
    const auto muzzled = co_await muzzling.join();
    co_return std::vector<MuzzleState>{muzzled->state, lifted.state};
  }());
  EXPECT_EQ(statuses, (std::vector<MuzzleState>{MuzzleState::Muzzled, MuzzleState::NotMuzzled}));
  EXPECT_EQ(taken(1), (std::vector<std::string>{"bob was muzzled by mod", "bob was unmuzzled by mod"}));
  EXPECT_EQ(taken(2), (std::vector<std::string>{"You were muzzled: ", "You were unmuzzled."}));
}

TEST(MuzzleReason, FromTheSecondArgumentOn) {
  struct Case {
    std::string_view payload;
    std::string_view reason;
  };
  const Case cases[] = {
      {"bob", ""},
      {"bob too  loud now", "too  loud now"},
      {"bob \"too  loud now\"", "too  loud now"},
      {"bob \"a\" b", "\"a\" b"},
      {"bob \xFF", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(muzzle_reason(c.payload, true), c.reason) << c.payload;
}

}  // namespace user_muzzle_test
}  // namespace korvane::operator_standing
