#include <gtest/gtest.h>

#include "../operator_standing/standing_test_support.hpp"
#include "storage/bans/ban_store.hpp"
#include "commands/transfer_relays/transfer_flood.hpp"
#include "commands/transfer_relays/user_relays.hpp"
#include "storage/db/statement.hpp"
#include "name_key.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::transfer_relays {
namespace transfer_relays_test {

using operator_notices::testing::SessionOptions;
using session_registry::SessionHandle;

constexpr std::uint64_t kHideError = 0x2;

class TransferRelays : public operator_standing::testing::StandingFixture {
 protected:
  // "<type> <payload>" of every frame queued on session n.
  std::vector<std::string> frames_on(std::uint8_t n) {
    std::vector<std::string> shown;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) shown.push_back(shown_frame(frame));
    }
    return shown;
  }
  static std::string shown_frame(const protocol::Bytes& frame) {
    const auto bytes = frame.view();
    const unsigned type = static_cast<unsigned char>(bytes[2]) | (static_cast<unsigned char>(bytes[3]) << 8);
    return std::to_string(type) + " " + std::string(bytes.substr(4));
  }
  static std::vector<std::string> shown_list(const std::vector<protocol::Bytes>& frames) {
    std::vector<std::string> shown;
    for (const auto& frame : frames) shown.push_back(shown_frame(frame));
    return shown;
  }

  UserRelayContext relay_context() {
    user_lookup::LookupContext lookup{registry, directory, console, nullptr, 2048, nullptr};
    return UserRelayContext{lookup, protocol_text::ProtocolLocale::En,
                            [this](std::string_view line) { lines.emplace_back(line); }};
  }

  RelayReply relay(const SessionHandle& sender, std::uint16_t type, std::string target,
                   std::optional<std::string> text = std::nullopt, bool utf8 = true) {
    UserRelayRequest request{sender, std::move(target), std::move(text), type, utf8};
    auto body = type == 626 ? relay_data_port_error(relay_context(), std::move(request))
                            : relay_ping(relay_context(), std::move(request));
    return rt::block_on(runtime_, std::move(body));
  }
};

TEST_F(TransferRelays, PingsReachEveryTerminalInItsOwnEncoding) {
  const auto ann = online("ann", 1, {.display = "Ann"});
  online("bob", 2, {.utf8 = false});
  online("bob", 3, {.utf8 = true});
  struct Case {
    std::uint16_t type;
    std::string target;
    std::optional<std::string> text;
    std::vector<std::string> reply;
    std::vector<std::string> on_cp932;
    std::vector<std::string> on_utf8;
  };
  const Case cases[] = {
      {751, "BOB", std::nullopt, {}, {"751 Ann"}, {"751 Ann"}},
      {752, "bob", "\xE6\x97\xA5", {}, {"752 Ann \x93\xFA"}, {"752 Ann \xE6\x97\xA5"}},
      {626, "bob", "x y", {}, {"626 Ann x y"}, {"626 Ann x y"}},
      {751, "bob", "see you", {}, {"751 Ann see you"}, {"751 Ann see you"}},
      // The server's own keepalive answer is never relayed; "server" is no user here either.
      {752, "server", std::nullopt, {}, {}, {}},
      {751, "Server", std::nullopt, {}, {}, {}},
      {626, "SERVER", std::nullopt, {}, {}, {}},
      {751, "carol", std::nullopt, {"404 user carol is not online"}, {}, {}},
      {626, "carol", std::nullopt, {"404 user carol is not online"}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto reply = relay(ann, c.type, c.target, c.text);
    ASSERT_TRUE(reply.has_value()) << c.type << " " << c.target;
    EXPECT_EQ(shown_list(*reply), c.reply) << c.type << " " << c.target;
    EXPECT_EQ(frames_on(2), c.on_cp932) << c.type << " " << c.target;
    EXPECT_EQ(frames_on(3), c.on_utf8) << c.type << " " << c.target;
  }
}

TEST_F(TransferRelays, ASenderNameWithoutCp932FormReachesOnlyUtf8TerminalsAndIsNotAnswered) {
  const auto smiley = online("smiley", 1, {.display = "\xF0\x9F\x98\x80"});
  online("bob", 2, {.utf8 = false});
  online("bob", 3, {.utf8 = true});
  EXPECT_EQ(shown_list(relay(smiley, 751, "bob").value()), std::vector<std::string>{});
  EXPECT_EQ(frames_on(2), std::vector<std::string>{});
  EXPECT_EQ(frames_on(3), std::vector<std::string>{"751 \xF0\x9F\x98\x80"});
  online("cp", 4, {.utf8 = false});
  // Every terminal skipped: still no answer to the sender.
  EXPECT_EQ(shown_list(relay(smiley, 751, "cp").value()), std::vector<std::string>{});
}

TEST_F(TransferRelays, IgnoredUsersPingAsIfTheTargetWereAway) {
  const auto user = online("ann", 1, {.level = 1, .display = "Ann"});
  const auto moderator = online("mod", 2, {.level = 2});
  const auto bob = online("bob", 3);
  ASSERT_TRUE(registry->add_ignored_name(bob, "ann", std::nullopt).has_value());
  ASSERT_TRUE(registry->add_ignored_name(bob, "mod", std::nullopt).has_value());
  EXPECT_EQ(shown_list(relay(user, 751, "bob").value()), std::vector<std::string>{"404 user bob is not online"});
  EXPECT_EQ(frames_on(3), std::vector<std::string>{});
  // A pong, a data-port error and a Moderator's ping are not held back.
  EXPECT_TRUE(relay(user, 752, "bob").value().empty());
  EXPECT_TRUE(relay(user, 626, "bob").value().empty());
  EXPECT_TRUE(relay(moderator, 751, "bob").value().empty());
  EXPECT_EQ(frames_on(3), (std::vector<std::string>{"752 Ann", "626 Ann", "751 mod"}));
}

TEST_F(TransferRelays, TheErrorModeSilencesOnlyThePingsNotOnlineReply) {
  const auto quiet = online("quiet", 1, {.hidden = kHideError});
  EXPECT_TRUE(relay(quiet, 751, "carol").value().empty());
  EXPECT_EQ(shown_list(relay(quiet, 626, "carol").value()), std::vector<std::string>{"404 user carol is not online"});
  // A target that does not decode is answered with its bytes, the ERROR mode respected.
  const auto ann = online("ann", 2, {.utf8 = false});
  EXPECT_EQ(shown_list(relay(ann, 751, "\x82", std::nullopt, false).value()),
            std::vector<std::string>{"404 user \x82 is not online"});
  EXPECT_TRUE(relay(quiet, 626, "\xFF").value().empty());
}

TEST_F(TransferRelays, AnUnreadableDirectoryFailsThePingButNotTheDataPortError) {
  const auto ann = online("ann", 1);
  directory->poison_for_test();
  EXPECT_FALSE(relay(ann, 751, "carol").has_value());
  EXPECT_EQ(shown_list(relay(ann, 626, "carol").value()), std::vector<std::string>{"404 user carol is not online"});
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_DATA_PORT_ERROR_RELAY_DEGRADED error_id=target-lookup"});
  // A sender that is gone gets nothing.
  EXPECT_TRUE(relay(SessionHandle{session_registry::testing::session_id(9), 1}, 626, "ann").value().empty());
}

TEST_F(TransferRelays, AUserOfALinkedServerIsOfferedThePingAndTheSenderHearsNothing) {
  const auto ann = online("ann", 1);
  ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
  remote_user_directory::RemoteUser far;
  far.nickname = "Far";
  far.link = 1;
  far.server_id = 10;
  ASSERT_EQ(directory->record_remote_user(far)->result, remote_user_directory::RecordResult::Recorded);
  // No link runs: the route refuses, which is not reported to the sender.
  EXPECT_TRUE(relay(ann, 751, "far").value().empty());
}

// The flood actions.
class TransferFlood : public TransferRelays {
 protected:
  TransferFloodContext flood_context(bool with_store = true) {
    TransferFloodContext context{.standing = standing(),
                                 .ban_store = std::nullopt,
                                 .links = {},
                                 .address_window = window,
                                 .address_window_enabled = true,
                                 .server_ban_notices = true,
                                 .unix_now = [] { return std::int64_t{1'700'000'000}; }};
    if (with_store) context.ban_store = *database_;
    return context;
  }

  std::optional<protocol::Bytes> apply(TransferFloodAction action, bool with_store = true) {
    return rt::block_on(runtime_, apply_transfer_flood_action(flood_context(with_store), std::move(action)));
  }

  // "<user pattern>|<reason>|<admin>|<expires - banned>" of every stored ban of the pattern.
  std::vector<std::string> stored_bans(std::string_view pattern) {
    db::Connection connection = temp_->connect();
    auto rows = db::query_rows(connection,
                               "SELECT ban_entries.username || '|' || ban_entries.reason || '|' || "
                               "ban_link_sync.admin || '|' || (ban_link_sync.expires_at - ban_link_sync.banned_at) "
                               "FROM ban_entries JOIN ban_link_sync ON ban_link_sync.ban_id = ban_entries.id "
                               "WHERE ban_entries.username = ?1",
                               {pattern}, db::read_text_column);
    return rows.value_or(std::vector<std::string>{"<unreadable>"});
  }

  bool stopped(const SessionHandle& handle) {
    auto signals = registry->stop_signals_of_user(registry->snapshot_session(handle).value()->identity.name_key);
    for (auto& [each, stop] : signals.value()) {
      if (each == handle && stop) return stop->borrow();
    }
    return false;
  }

  // Session n of a user holding its login password, as a logged-in session does (a level change
  // writes the account from it).
  SessionHandle with_password(const std::string& name, std::uint8_t n) {
    using namespace session_registry::testing;
    auto identity = identity_of(name, 1, account(n));
    identity.ipv4_field = {1, 192, 0, 2, n};
    return commit_online(n, std::move(identity), protocol::SecretBytes("secret-" + name), ipv4(192, 0, 2, n), 64000);
  }

  std::shared_ptr<login::RecentAddressWindow> window = std::make_shared<login::RecentAddressWindow>();
};

TEST_F(TransferFlood, BansNeverTurnANameIntoAPattern) {
  struct Case {
    std::string name;
    std::uint32_t minutes;
    FloodReason reason;
    std::vector<std::string> stored;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Flooder", 30, FloodReason::Queue, {"flooder|queue flood ID:Flooder|server: hub.example|1800"}, {}},
      {"dl", 1, FloodReason::Download, {"dl|download flood ID:dl|server: hub.example|60"}, {}},
      {"?*", 30, FloodReason::Queue, {}, {"KORVANE_TRANSFER_FLOOD_DEGRADED ban-target-wildcard"}},
      {"a*", 30, FloodReason::Queue, {}, {"KORVANE_TRANSFER_FLOOD_DEGRADED ban-target-wildcard"}},
      {"\"q\"", 30, FloodReason::Queue, {"\"q\"|queue flood ID:\"q\"|server: hub.example|1800"}, {}},
      {"zero", 0, FloodReason::Queue, {}, {}},
  };
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    lines.clear();
    const auto handle = online(encoding::lowercase_chars(c.name), n, {.display = c.name});
    (void)taken(n);
    EXPECT_FALSE(apply({FloodActionKind::Ban, c.name, true, c.minutes, c.reason}));
    EXPECT_EQ(stored_bans(encoding::lowercase_chars(c.name)), c.stored) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    // Banned or not, the user is disconnected.
    EXPECT_TRUE(stopped(handle)) << c.name;
    EXPECT_TRUE(login::address_seen_in_window(*window, accounts::LoginAddress::v4({192, 0, 2, n}), true)) << c.name;
    ++n;
  }
  // The wildcard names stored nothing that could match anyone.
  EXPECT_EQ(stored_bans("*"), std::vector<std::string>{});
}

TEST_F(TransferFlood, ASecondBanOfTheSameUserStoresNothingNewButDisconnectsAgain) {
  online("again", 1);
  const TransferFloodAction action{FloodActionKind::Ban, "again", true, 30, FloodReason::Download};
  (void)apply(action);
  const auto first_events = log->events.size();
  const auto second = online("again", 2);
  (void)apply(action);
  EXPECT_EQ(stored_bans("again").size(), 1u);
  EXPECT_EQ(log->events.size(), first_events);
  EXPECT_TRUE(stopped(second));
}

TEST_F(TransferFlood, WithoutABanStoreTheUserIsStillDisconnected) {
  const auto handle = online("nostore", 1);
  (void)apply({FloodActionKind::Ban, "nostore", true, 30, FloodReason::Queue}, false);
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_TRANSFER_FLOOD_DEGRADED ban-store-unavailable"});
  EXPECT_TRUE(stopped(handle));
}

TEST_F(TransferFlood, DemotionNamesItsTargetAsAFieldOfItsOwn) {
  open_nap_settings::set_console_username_cell(*console, "Console");
  const auto bob = with_password("bob", 1);
  const auto quoted = with_password("\"bob\"", 2);
  const auto notice = apply({FloodActionKind::Demote, "\"bob\"", true, 0, FloodReason::Download});
  ASSERT_TRUE(notice);
  EXPECT_EQ(shown_frame(*notice), "404 Your user level is being set to Leech.");
  EXPECT_EQ(registry->snapshot_session(quoted).value()->identity.level, 0);
  EXPECT_EQ(registry->snapshot_session(bob).value()->identity.level, 1);
  // Refuse and no action do nothing at all.
  EXPECT_FALSE(apply({FloodActionKind::Refuse, "bob", true, 30, FloodReason::Queue}));
  EXPECT_FALSE(stopped(bob));
}

TEST_F(TransferFlood, OnlyAFriendAccountIsAFriendUser) {
  const auto pal = add_account("pal", 1);
  add_account("plain", 1);
  ASSERT_TRUE(rt::block_on(runtime_, login_auth::set_friend_account(**accounts_, pal, true)).has_value());
  struct Case {
    std::string name;
    bool friend_user;
  };
  const Case cases[] = {{"pal", true}, {"PAL", true}, {"plain", false}, {"nobody", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(rt::block_on(runtime_, is_friend_user(*accounts_, c.name)), c.friend_user) << c.name;
  }
  EXPECT_FALSE(rt::block_on(runtime_, is_friend_user(nullptr, "pal")));
}

}  // namespace transfer_relays_test
}  // namespace korvane::transfer_relays
