#include "guild/connection/guild_message_dispatch.hpp"

#include <algorithm>

#include "guild/connection/guild_peer_registry.hpp"
#include "guild/queue/guild_peer_io.hpp"
#include "guild/relay/guild_user_presence.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "guild_connection_fixture.hpp"

namespace korvane::guild {
namespace {

class GuildDispatchTest : public GuildConnectionFixture {
 protected:
  struct Handled {
    GuildDispatchOutcome outcome;
    std::vector<GuildMessage> answers;
  };

  // The peer alpha, attached with its user joe announced.
  Handled handle(std::uint16_t type, std::string payload, std::vector<std::uint8_t> capabilities = {0, 1, 2, 3, 4}) {
    if (!service) {
      service = make({stored_peer("alpha")});
      EXPECT_TRUE(service->presence().attach_peer("alpha", "alpha", std::nullopt, 1));
      rt::block_on(runtime, apply_guild_user_online(*service, GuildPeerOrigin{"alpha", "alpha", std::nullopt, 1},
                                                    UserOnline{"alpha", "joe", 100, GuildUserLevel::User, 0, 0, "c", 0}));
    }
    auto queue = new_guild_peer_queue();
    GuildPeerLink link{"alpha", "alpha", std::nullopt, std::move(capabilities), 1, queue.sender,
                       std::make_shared<GuildQueryTable>()};
    auto outcome = rt::block_on(runtime, handle_guild_message(*service, link, type, std::move(payload)));
    return Handled{std::move(outcome), drain(queue.receiver)};
  }

  static std::string payload_of(const GuildMessage& message) {
    return encode_guild_message(message).value().payload.to_string();
  }

  std::shared_ptr<GuildService> service;
};

TEST_F(GuildDispatchTest, FaultsOfThePeerAreAnsweredWithAnErrorReportAndTheConnectionGoesOn) {
  struct Case {
    std::string name;
    std::uint16_t type;
    std::string payload;
    std::vector<std::uint8_t> capabilities;
    std::vector<GuildMessage> answers;
  };
  const std::vector<std::uint8_t> all{0, 1, 2, 3, 4};
  const Case cases[] = {
      {"outside the guild range", 8000, "x", all, {}},
      {"unknown guild type", 9009, "x", all, {ErrorReport{9009, 8, ""}}},
      {"handshake message", 9001, payload_of(HelloReply{1, "alpha", std::string(32, 'a'), "chat", "-"}), all,
       {ErrorReport{9001, 8, ""}}},
      {"payload that does not decode", 9010, "alpha joe", all, {ErrorReport{9010, 6, ""}}},
      {"another sender server", 9012, payload_of(UserCount{"alphax", 1}), all, {ErrorReport{9012, 14, ""}}},
      {"sender server in another case", 9012, payload_of(UserCount{"ALPHA", 1}), all, {}},
      {"channel notice with chat", 9024, payload_of(ChannelNotice{"alpha", "#a", "topic"}), {0}, {}},
      {"channel notice without chat", 9024, payload_of(ChannelNotice{"alpha", "#a", "topic"}), {1},
       {ErrorReport{9024, 8, ""}}},
      {"cancel from a browse-only peer", 9043, payload_of(RequestCancel{"alpha", 4}), {2}, {}},
      {"cancel from a peer with neither", 9043, payload_of(RequestCancel{"alpha", 4}), {0},
       {ErrorReport{9043, 8, ""}}},
      {"relayed code without a slot", 9080, "alpha 205 joe 0 0 bob x", all,
       {RelayFailure{"beta", 205, "joe", "bob", 8}}},
      {"relayed code without a slot, bad body", 9080, "alpha 205 joe 0 0  x", all,
       {ErrorReport{9080, 6, ""}}},
      {"relayed browse without browse", 9080, payload_of(RelayedMessage{"alpha", 640, "joe", 0, 0, "bob"}), {0},
       {ErrorReport{9080, 8, ""}}},
      {"relayed message of a user never announced", 9080, "alpha 205 zed 0 0 bob x",
       all, {ErrorReport{9080, 13, ""}}},
      {"transfer request of a user never announced", 9060, payload_of(TransferRequest{{"alpha", "zed", "bob", "a"}}),
       all, {ErrorReport{9060, 13, ""}}},
      {"push whose requester was never announced", 9064,
       payload_of(TransferAnswerAlternate{{"alpha", "bob", {"zed", 1, 2, "a", std::string(32, '0'), 3}}}), all,
       {ErrorReport{9064, 13, ""}}},
      {"transfer without xfer", 9060, payload_of(TransferRequest{{"alpha", "joe", "bob", "a"}}), {0, 1},
       {ErrorReport{9060, 8, ""}}},
      {"relay failure of a code without a slot", 9081, "alpha 205 ann joe 1", all,
       {ErrorReport{9081, 8, ""}}},
      {"relay failure of a queue limit without xfer", 9081, payload_of(RelayFailure{"alpha", 619, "ann", "joe", 1}),
       {0, 1, 2}, {ErrorReport{9081, 8, ""}}},
  };
  for (const auto& c : cases) {
    const Handled handled = handle(c.type, c.payload, c.capabilities);
    EXPECT_FALSE(handled.outcome) << c.name;
    EXPECT_EQ(handled.answers, c.answers) << c.name;
  }
}

// Search results read one after another are handled as a run: each checked as alone (its
// ErrorReport as alone), the accepted ones reaching their search in order.
TEST_F(GuildDispatchTest, ARunOfSearchResultsIsCheckedFrameByFrameAndReachesItsSearchInOrder) {
  (void)handle(9012, payload_of(UserCount{"alpha", 1}));  // the peer attached, joe announced
  struct Case {
    std::string name;
    std::vector<std::uint8_t> capabilities;
    std::vector<GuildMessage> answers;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {"with search", {0, 1, 2, 3, 4}, {ErrorReport{9051, 6, ""}, ErrorReport{9051, 14, ""}}, {"1.mp3", "4.mp3"}},
      {"without search", {0, 1, 2, 4},
       {ErrorReport{9051, 8, ""}, ErrorReport{9051, 6, ""}, ErrorReport{9051, 14, ""}, ErrorReport{9051, 8, ""}},
       {}},
  };
  for (const auto& c : cases) {
    auto queue = new_guild_peer_queue();
    GuildPeerLink link{"alpha", "alpha", std::nullopt, c.capabilities, 1, queue.sender,
                       std::make_shared<GuildQueryTable>()};
    auto [sink, answers] = rt::mpsc::unbounded<link_queries::GuildShareAnswer>();
    std::uint32_t id = 0;
    ASSERT_TRUE(link.queries->with([&](GuildQueryMaps& maps) {
      (void)maps.relayed->with([&](link_queries::PendingRequestTable& table) {
        id = table.allocate(sink, link_queries::kGuildSearchKind).value();
      });
    }));
    const auto result = [&](std::string srv, std::string file) {
      return payload_of(SearchResult{std::move(srv), id, {std::move(file), "0 100 128 44100 60", "joe", 9, "3"}});
    };
    std::vector<GuildInboundFrame> frames{{9051, result("alpha", "1.mp3")},
                                          {9051, "alpha 1 \"2.mp3\" 0 100"},
                                          {9051, result("alphax", "3.mp3")},
                                          {9051, result("ALPHA", "4.mp3")}};
    auto outcome = rt::block_on(runtime, handle_guild_messages(*service, link, std::move(frames)));
    EXPECT_FALSE(outcome) << c.name;
    EXPECT_EQ(drain(queue.receiver), c.answers) << c.name;
    std::vector<std::string> delivered;
    while (auto answer = answers.try_recv()) delivered.push_back(answer->result.filename);
    EXPECT_EQ(delivered, c.delivered) << c.name;
  }
}

TEST_F(GuildDispatchTest, RequestsWithoutTheirLocalFeatureAreAnsweredAsUnavailable) {
  struct Case {
    std::string name;
    GuildMessage request;
    GuildMessage answer;
  };
  const Case cases[] = {
      {"browse", BrowseRequest{"alpha", 3, "joe", 10, "bob"}, BrowseEnd{"beta", 3, 3, "bob", 0}},
      {"search", SearchRequest{"alpha", 4, "joe", 10, "song"}, SearchEnd{"beta", 4, 3, 0}},
      {"transfer", TransferRequest{{"alpha", "joe", "bob", "a.mp3"}}, TransferFailure{"beta", "joe", 3, "bob", "a.mp3"}},
      {"push", TransferAnswerAlternate{{"alpha", "bob", {"joe", 1, 2, "a.mp3", std::string(32, '0'), 3}}},
       TransferFailure{"beta", "joe", 3, "bob", "a.mp3"}},
      {"relayed ping", RelayedMessage{"alpha", 751, "joe", 0, 0, "bob"}, RelayFailure{"beta", 751, "joe", "bob", 3}},
  };
  for (const auto& c : cases) {
    const Handled handled = handle(guild_message_type(c.request), payload_of(c.request));
    EXPECT_FALSE(handled.outcome) << c.name;
    EXPECT_EQ(handled.answers, std::vector<GuildMessage>{c.answer}) << c.name;
  }
}

TEST_F(GuildDispatchTest, TheUserCountIsCheckedAgainstTheAnnouncementsThatPassedTheSenderCheck) {
  service = make({stored_peer("alpha")});
  ASSERT_TRUE(service->presence().attach_peer("alpha", "alpha", std::nullopt, 1));
  auto queue = new_guild_peer_queue();
  GuildPeerLink link{"alpha", "alpha", std::nullopt, {0, 1, 2, 3, 4}, 1, queue.sender,
                     std::make_shared<GuildQueryTable>()};
  auto send = [&](const GuildMessage& message) {
    const std::uint16_t type = guild_message_type(message);
    EXPECT_FALSE(rt::block_on(runtime, handle_guild_message(*service, link, type, payload_of(message))));
  };
  for (const char* nick : {"a1", "a2", "a3"}) {
    send(UserOnline{"alpha", nick, 100, GuildUserLevel::User, 0, 0, "c", 0});
  }
  send(UserOnline{"other", "a4", 100, GuildUserLevel::User, 0, 0, "c", 0});
  send(UserCount{"alpha", 3});
  EXPECT_TRUE(written().empty());
  send(UserCount{"alpha", 2});
  EXPECT_EQ(written(), std::vector<std::string>{"KORVANE_GUILD_SYNC_COUNT_MISMATCH peer=alpha announced=2 received=3"});
  EXPECT_EQ(service->presence().guild_users_of_peer("alpha").value().size(), 3U);
  send(UserOffline{"alpha", "A2"});
  EXPECT_EQ(service->presence().guild_users_of_peer("alpha").value().size(), 2U);
  const std::vector<GuildMessage> answers{ErrorReport{9010, 14, ""}};
  EXPECT_EQ(drain(queue.receiver), answers);
}

// Frames handed over together end exactly as the same frames one by one: the same answers in
// the same order, the same outcome, users, count and lines; a Refusal stops the rest.
TEST_F(GuildDispatchTest, FramesHandedOverTogetherEndAsTheSameFramesOneByOne) {
  const auto online = [](std::string nick, std::int64_t login_time = 100, std::string srv = "alpha") {
    return GuildInboundFrame{kGuildUserOnlineType,
                             payload_of(UserOnline{std::move(srv), std::move(nick), login_time, GuildUserLevel::User,
                                                   0, 0, "c", 0})};
  };
  const auto frame = [](const GuildMessage& message) {
    return GuildInboundFrame{guild_message_type(message), payload_of(message)};
  };
  struct Case {
    std::string name;
    std::vector<GuildInboundFrame> frames;
  };
  const Case cases[] = {
      {"a run broken by faults and other kinds",
       {online("a1"), GuildInboundFrame{kGuildUserOnlineType, "alpha a2"}, online("a3", 100, "other"), online("a4"),
        frame(Ping{"7"}), online("A1", 200), frame(UserOffline{"alpha", "a4"}), online("a4"),
        GuildInboundFrame{9009, "x"}, online("a5"), frame(UserCount{"alpha", 9})}},
      {"a refusal inside a run", {online("b1"), frame(Refusal{RefusalReason::of_code(200), "bye"}), online("b2")}},
      {"a run alone", {online("c1"), online("c2"), online("c1"), frame(UserCount{"alpha", 3})}},
      {"a sender server written in another case", {online("d1", 100, "ALPHA"), online("d2", 100, "alphA")}},
      {"a sender server that is no server name, or longer than the link's",
       {online("e1"), GuildInboundFrame{kGuildUserOnlineType, "alph@ e2 100 user 0 0 \"c\" 0"},
        GuildInboundFrame{kGuildUserOnlineType, "ALPHA@ e3 100 user 0 0 \"c\" 0"}, online("e4", 100, "alpha.x"),
        online("e5")}},
  };
  struct Ended {
    GuildDispatchOutcome outcome;
    std::vector<GuildMessage> answers;
    std::uint64_t announced = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> users;
    std::vector<std::string> lines;
  };
  const auto handle_all = [&](const std::vector<GuildInboundFrame>& frames, bool together) {
    auto served = make({stored_peer("alpha")});
    EXPECT_TRUE(served->presence().attach_peer("alpha", "alpha", std::nullopt, 1));
    auto queue = new_guild_peer_queue();
    GuildPeerLink link{"alpha", "alpha", std::nullopt, {0, 1, 2, 3, 4}, 1, queue.sender,
                       std::make_shared<GuildQueryTable>()};
    const std::size_t lines_before = written().size();
    Ended ended;
    if (together) {
      ended.outcome = rt::block_on(runtime, handle_guild_messages(*served, link, frames));
    } else {
      for (const auto& one : frames) {
        ended.outcome = rt::block_on(runtime, handle_guild_message(*served, link, one.type, one.payload));
        if (ended.outcome) break;
      }
    }
    ended.answers = drain(queue.receiver);
    ended.announced = link.announced;
    const auto users = served->presence().guild_users_of_peer("alpha");
    for (const auto& user : users.value()) ended.users.emplace_back(user.nick, user.display_name);
    std::ranges::sort(ended.users);
    const auto lines = written();
    ended.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end());
    return ended;
  };
  for (const auto& c : cases) {
    const Ended one_by_one = handle_all(c.frames, false);
    const Ended together = handle_all(c.frames, true);
    EXPECT_FALSE(one_by_one.users.empty()) << c.name;
    EXPECT_EQ(together.outcome.has_value(), one_by_one.outcome.has_value()) << c.name;
    if (together.outcome && one_by_one.outcome) {
      EXPECT_EQ(together.outcome->code, one_by_one.outcome->code) << c.name;
    }
    EXPECT_EQ(together.answers, one_by_one.answers) << c.name;
    EXPECT_EQ(together.announced, one_by_one.announced) << c.name;
    EXPECT_EQ(together.users, one_by_one.users) << c.name;
    EXPECT_EQ(together.lines, one_by_one.lines) << c.name;
  }
  // What the first case must show: the two faults answered before the Pong, the count's line.
  const Ended first = handle_all(cases[0].frames, true);
  const std::vector<GuildMessage> answers{ErrorReport{9010, 6, ""}, ErrorReport{9010, 14, ""}, Pong{"7"},
                                          ErrorReport{9009, 8, ""}};
  EXPECT_EQ(first.answers, answers);
  EXPECT_EQ(first.lines,
            std::vector<std::string>{"KORVANE_GUILD_SYNC_COUNT_MISMATCH peer=alpha announced=9 received=5"});
  const Ended refused = handle_all(cases[1].frames, true);
  ASSERT_TRUE(refused.outcome);
  EXPECT_EQ(refused.outcome->code, 200);
  EXPECT_EQ(refused.users, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"b1", "b1"}}));
}

TEST_F(GuildDispatchTest, APingIsAnsweredAndARefusalEndsTheConnectionWithItsCode) {
  const Handled ping = handle(9004, "12345");
  EXPECT_FALSE(ping.outcome);
  EXPECT_EQ(ping.answers, (std::vector<GuildMessage>{Pong{"12345"}}));

  const Handled refusal = handle(9006, payload_of(Refusal{RefusalReason::of_code(200), "going away"}));
  ASSERT_TRUE(refusal.outcome);
  EXPECT_EQ(refusal.outcome->code, 200);
  EXPECT_EQ(refusal.outcome->detail, "going away");
  EXPECT_EQ(refusal.outcome->source, GuildReasonSource::Remote);

  const Handled report = handle(9007, payload_of(ErrorReport{9030, 13, ""}));
  EXPECT_FALSE(report.outcome);
  EXPECT_EQ(written().back(), "KORVANE_GUILD_PEER_ERROR peer=alpha target_type=9030 reason=13 detail=");
}

TEST_F(GuildDispatchTest, APingWhoseAnswerCannotBeQueuedEndsTheConnection) {
  service = make({stored_peer("alpha")});
  auto queue = new_guild_peer_queue();
  while (queue.sender.push_hard(protocol::Bytes::from_string(std::string(1 << 20, 'x')))) {
  }
  GuildPeerLink link{"alpha", "alpha", std::nullopt, {0}, 1, queue.sender, std::make_shared<GuildQueryTable>()};
  auto outcome = rt::block_on(runtime, handle_guild_message(*service, link, 9004, "1"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->detail, "send-queue-overflow");
  EXPECT_EQ(outcome->code, 9);
}

TEST_F(GuildDispatchTest, AServerListIsStoredForTheCurrentConnection) {
  service = make({stored_peer("alpha")});
  auto queue = new_guild_peer_queue();
  auto [close_sender, close] = rt::watch::channel<std::optional<GuildCloseRequest>>(std::nullopt);
  const GuildPeerIdentity identity{"alpha", "alpha", "alpha", "-", {0}, GuildDirection::Inbound};
  ASSERT_TRUE(register_guild_peer_connection(
      *service, identity, GuildConnectionParts{queue.sender, std::move(close_sender), std::make_shared<GuildQueryTable>()}));
  GuildPeerLink link{"alpha", "alpha", std::nullopt, {0}, 1, queue.sender, std::make_shared<GuildQueryTable>()};
  EXPECT_FALSE(rt::block_on(runtime, handle_guild_message(*service, link, 9008, payload_of(ServerList{"alpha", {"beta"}}))));
  EXPECT_EQ(with_entry(*service, "alpha", [](GuildPeerEntry& e) { return e.live->server_list; }),
            (std::vector<std::string>{"beta"}));
  // The peer announced this server as one of its cluster: it is closed as the same cluster.
  EXPECT_EQ(close.borrow()->code, 13);
}

}  // namespace
}  // namespace korvane::guild
