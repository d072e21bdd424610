// The console user in a channel over the real binary, signed in with a password: it is in the
// channel registry from the start, without a line of a failed activation; it joins
// #lobby and the members see it arrive; its line reaches every member as channel text from the
// console name, and a member's line appears on the console's event stream; the members route
// lists the clients and the console, the channels route the console's channels; a ">admin kill"
// line kills a client; a part leaves and the members see it; and the refusals of the routes,
// among them a line for a channel the console has not joined.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "clients/signed_in_console.hpp"

namespace korvane::end_to_end {
namespace console_channel_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kJoin = 400;
constexpr std::uint16_t kPublic = 402;
constexpr std::uint16_t kPublicDelivered = 403;
constexpr std::uint16_t kNotice = 404;
constexpr std::uint16_t kMemberJoined = 406;
constexpr std::uint16_t kMemberLeft = 407;
constexpr std::uint16_t kJoinListEnd = 409;

class ConsoleChannelEndToEnd : public SignedInConsoleTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(admit_users_in_english, [](const db::MainDatabase& database) {
      store_seeded_channels(database, {{.name = "#lobby", .topic = "Talk here", .level = 0}});
    }));
    ASSERT_NO_FATAL_FAILURE(serve_signed_in());
  }

  // A client logged in and joined to #lobby, its join reply read.
  std::unique_ptr<LoopbackFrameConnection> member(std::string_view nick) {
    auto client = log_in(nick);
    EXPECT_TRUE(client->send(kJoin, "#lobby"));
    EXPECT_TRUE(client->frames_until(kJoinListEnd, 10s)) << server->err_text();
    return client;
  }

  // The console joined to #lobby; its name as the member saw it arrive (the next arrival the
  // member sees must be the console's).
  std::string console_joins(LoopbackFrameConnection& watcher) {
    const HttpAnswer joined = post("/api/v1/console/channel/join", R"({"channel":"#lobby"})");
    EXPECT_EQ(joined.status, 200) << joined.body << server->err_text();
    EXPECT_EQ(joined.body, R"({"ok":true})");
    const auto arrived = next_of_type(watcher, kMemberJoined);
    EXPECT_TRUE(arrived) << server->err_text();
    if (!arrived || !arrived->payload.starts_with("#lobby ")) return {};
    const std::string rest = arrived->payload.substr(7);
    return rest.substr(0, rest.find(' '));
  }
};

TEST_F(ConsoleChannelEndToEnd, TheConsoleJoinsSpeaksListsAndParts) {
  // The start put the console user in the channel registry: no line of a failed activation, and
  // before its first join it sits in no channel.
  EXPECT_EQ(server->err_text().find("KORVANE_CONSOLE_CHANNEL_DEGRADED"), std::string::npos) << server->err_text();
  EXPECT_EQ(get("/api/v1/console/channel/channels").body, R"({"channels":[]})");
  auto alice = member("alice");
  auto bob = member("bob");
  ASSERT_FALSE(HasFailure());
  OpenHttpStream stream(admin_port, "/api/v1/console/channel/stream", {session[0]});
  ASSERT_TRUE(stream.wait_for("\r\n\r\n", 5s)) << stream.received();

  // bob joined last: the next arrival he sees is the console's.
  const std::string console = console_joins(*bob);
  ASSERT_FALSE(console.empty());
  EXPECT_TRUE(alice->next_matching(
      [&](const LoopbackFrame& frame) {
        return frame.type == kMemberJoined && frame.payload.starts_with("#lobby " + console + " ");
      },
      10s))
      << server->err_text();
  // The console's own join reply shows on its stream: the channel's topic.
  EXPECT_TRUE(stream.wait_for(R"({"channel":"#lobby","kind":"topic","sender":"","text":"Talk here"})", 5s))
      << stream.received();

  const HttpAnswer said = post("/api/v1/console/channel/speak", R"({"channel":"#lobby","text":"hello members"})");
  EXPECT_EQ(said.status, 200) << said.body;
  EXPECT_EQ(said.body, R"({"message":null,"ok":true})");
  EXPECT_TRUE(heard(*alice, kPublicDelivered, "#lobby " + console + " hello members")) << server->err_text();
  EXPECT_TRUE(heard(*bob, kPublicDelivered, "#lobby " + console + " hello members")) << server->err_text();

  ASSERT_TRUE(alice->send(kPublic, "#lobby hi console"));
  EXPECT_TRUE(stream.wait_for("event: channel_message\nretry: 2000\ndata: "
                              R"({"channel":"#lobby","kind":"public","sender":"alice","text":"hi console"})"
                              "\n\n",
                              10s))
      << stream.received() << server->err_text();

  const HttpAnswer members = get("/api/v1/console/channel/members?channel=%23lobby");
  EXPECT_EQ(members.status, 200) << members.body;
  EXPECT_TRUE(members.body.starts_with(R"({"channel":"#lobby","members":[)")) << members.body;
  for (const std::string& name : {console, std::string("alice"), std::string("bob")}) {
    EXPECT_NE(members.body.find(R"({"username":")" + name + R"(","sharedFiles":0,"linkSpeed":)"), std::string::npos)
        << name << " " << members.body;
  }
  EXPECT_EQ(get("/api/v1/console/channel/channels").body, R"({"channels":["#lobby"]})");

  const HttpAnswer parted = post("/api/v1/console/channel/part", R"({"channel":"#lobby"})");
  EXPECT_EQ(parted.status, 200) << parted.body;
  EXPECT_EQ(parted.body, R"({"ok":true})");
  for (auto* watcher : {alice.get(), bob.get()}) {
    const auto left = next_of_type(*watcher, kMemberLeft);
    ASSERT_TRUE(left) << server->err_text();
    EXPECT_TRUE(left->payload.starts_with("#lobby " + console + " ")) << left->payload;
  }
  EXPECT_EQ(get("/api/v1/console/channel/channels").body, R"({"channels":[]})");
  stop();
}

TEST_F(ConsoleChannelEndToEnd, AnAdminKillLineFromTheConsoleKillsTheClient) {
  auto alice = member("alice");
  auto bob = member("bob");
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(console_joins(*bob).empty());
  const HttpAnswer said = post("/api/v1/console/channel/speak", R"({"channel":"#lobby","text":">admin kill bob"})");
  EXPECT_EQ(said.status, 200) << said.body;
  EXPECT_TRUE(said.body.ends_with(R"("ok":true})")) << said.body;
  EXPECT_TRUE(heard(*bob, kNotice, "You were killed.")) << server->err_text();
  EXPECT_TRUE(bob->closed_within(10s));
  // The members see bob go; alice stays.
  EXPECT_TRUE(next_of_type(*alice, kMemberLeft)) << server->err_text();
  const HttpAnswer members = get("/api/v1/console/channel/members?channel=%23lobby");
  EXPECT_EQ(members.body.find(R"("username":"bob")"), std::string::npos) << members.body;
  stop();
}

TEST_F(ConsoleChannelEndToEnd, RefusalsOfTheChannelRoutes) {
  // Without the cookie: 401 before the body is read.
  const HttpAnswer anonymous = http_request(admin_port, "POST", "/api/v1/console/channel/join",
                                            {session[2], "Content-Type: text/plain"}, "x");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(http_request(admin_port, "GET", "/api/v1/console/channel/channels").status, 401);
  const struct {
    std::string method;
    std::string target;
    std::string body;
    int status;
  } cases[] = {
      {"POST", "/api/v1/console/channel/join", R"({"channel":"#a b"})", 400},
      {"POST", "/api/v1/console/channel/speak", R"({"channel":"#lobby","text":"  "})", 400},
      {"POST", "/api/v1/console/channel/speak", R"({"channel":"#lobby"})", 422},
      {"GET", "/api/v1/console/channel/members?channel=%23" + std::string(32, 'x'), "", 404},
      {"GET", "/api/v1/console/channel/members?channel=%23nowhere", "", 404},
      {"POST", "/api/v1/console/channel/join", R"({"channel":"#)" + std::string(39, 'y') + R"("})", 409},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = send(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << answer.body;
  }
  // A line for a channel the console has not joined: refused, its notice in `message`.
  const HttpAnswer outside = post("/api/v1/console/channel/speak", R"({"channel":"#lobby","text":"hello"})");
  EXPECT_EQ(outside.status, 200);
  EXPECT_EQ(outside.body, R"({"message":"no such channel","ok":false})");
  stop();
}

}  // namespace console_channel_end_to_end
}  // namespace korvane::end_to_end
