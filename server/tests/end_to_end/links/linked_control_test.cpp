// Three real servers on loopback, A (127.0.0.1), B (127.0.0.2) and C (127.0.0.3): B dials C on its
// own, while A holds a row for B that never dials. A's Elite operator links A to B with message
// 10100, lists the linked servers with 10112, drops B with 10101 and links it again, then kills it
// (10110) and forgets its row (10111); the operators of A and B, who keep the SERVER notices, read
// each step. B's operator holds an account on A as
// well, so it stays an operator once B has taken A's account list.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "clients/loopback_admin.hpp"

namespace korvane::end_to_end {
namespace linked_control_end_to_end {

using namespace test_helpers;

constexpr std::string_view kSecret = "chain-secret";
constexpr auto kWait = std::chrono::seconds(60);

class LinkedControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto row = [](const db::MainDatabase& database, const LinkedServer& peer, bool dials) {
      add_chain_link_row(database, peer.ip, peer.port(), kSecret, dials);
    };
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(a, scratch.path() / "a", "a", [&](const db::MainDatabase& database) {
      row(database, b, false);
      store_account(database, "watcherb", "watch-pass", 4);
      store_account(database, "watcherc", "watch-pass", 4);
    }, "watchera"));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(b, scratch.path() / "b", "b", [&](const db::MainDatabase& database) {
      row(database, a, false);
      row(database, c, true);
      store_account(database, "watcherc", "watch-pass", 4);
    }, "watcherb"));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(c, scratch.path() / "c", "c", [&](const db::MainDatabase& database) {
      row(database, b, false);
    }, "watcherc"));
  }

  std::string all_stderr() {
    std::string text;
    for (const LinkedServer* server : {&a, &b, &c}) {
      if (server->process) text += server->ip + ":\n" + server->process->err_text() + "\n";
    }
    return text;
  }

  // The 10112 lines a user who has just logged in to the server reads, without the empty end.
  std::vector<std::string> linked_server_list(LinkedServer& server) {
    LoopbackFrameConnection lister(server.ip, server.port());
    std::vector<std::string> listed;
    EXPECT_TRUE(lister.send(2, client_login_payload("lister", "lister-pass")));
    const auto ack = lister.next(kWait);
    EXPECT_TRUE(ack && ack->type == 3) << all_stderr();
    EXPECT_TRUE(lister.send(10112, ""));
    for (;;) {
      const auto line = lister.next_matching([](const LoopbackFrame& f) { return f.type == 10112; }, kWait);
      EXPECT_TRUE(line) << all_stderr();
      if (!line || line->payload.empty()) return listed;
      listed.push_back(line->payload);
    }
  }

  // Whether the server's operator reads `line` in the 10112 list, asked again until it does
  // within the limit.
  bool listed_until(LinkedServer& server, const std::string& line) {
    for (const auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
      if (!server.observer->send(10112, "")) return false;
      for (;;) {
        const auto entry = server.observer->next_matching([](const LoopbackFrame& f) { return f.type == 10112; }, kWait);
        if (!entry || entry->payload.empty()) break;
        if (entry->payload == line) return true;
      }
    }
    return false;
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
};

TEST_F(LinkedControlTest, AnEliteLinksDropsRelinksKillsAndRemovesAServerAndTheLinkListShowsTheNetwork) {
  for (LinkedServer* server : {&a, &b, &c}) ASSERT_NO_FATAL_FAILURE(serve_linked_server(*server));
  ASSERT_TRUE(linked_notice_heard(c, "Server 127.0.0.2 linked.", kWait)) << all_stderr();

  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "watchera requested a link to 127.0.0.2.", kWait)) << all_stderr();
  ASSERT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kWait)) << all_stderr();

  // A user who has just logged in reads the servers by name: B through A itself, C through B,
  // each with its client port, then the end of the list. C is there once A knows C's operator.
  const std::vector<std::string> expected{"127.0.0.1 0 127.0.0.2 " + std::to_string(b.port()) + " 1",
                                          "127.0.0.2 0 127.0.0.3 " + std::to_string(c.port()) + " 1"};
  ASSERT_TRUE(whois_until(*a.observer, "watcherc", 604, kWait)) << all_stderr();
  EXPECT_EQ(linked_server_list(a), expected) << all_stderr();

  // Dropping B: A's operators read who asked for it, B's that A went.
  ASSERT_TRUE(a.observer->send(10101, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "Disconnected from 127.0.0.2 - disconnect requested by watchera.", kWait))
      << all_stderr();
  EXPECT_TRUE(linked_notice_heard(b, "Disconnected from 127.0.0.1.", kWait)) << all_stderr();

  // A's row does not redial: only the next 10100 links B again.
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kWait)) << all_stderr();
  // Once linked, asking again is refused with the server's name.
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "Already linked to server 127.0.0.2.", kWait)) << all_stderr();

  // A kill ends the link as well; then B's row can be removed, and nothing is left to link. A
  // kills only a server it lists: a link still sending its initial state is refused with "Cannot
  // kill server", so the kill waits until A lists B again.
  ASSERT_TRUE(listed_until(a, expected.front())) << all_stderr();
  ASSERT_TRUE(a.observer->send(10110, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "watchera killed server 127.0.0.2.", kWait)) << all_stderr();
  EXPECT_TRUE(linked_notice_heard(b, "Disconnected from 127.0.0.1.", kWait)) << all_stderr();
  ASSERT_TRUE(a.observer->send(10111, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "watchera removed server 127.0.0.2.", kWait)) << all_stderr();
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "No such server.", kWait)) << all_stderr();
  for (LinkedServer* server : {&c, &b, &a}) stop_linked_server(*server);
}

// The console of A links B, which A's row never dials, once it is asked; asked again while the link
// stands it refuses, and a server nobody configured is not found.
TEST_F(LinkedControlTest, TheConsoleConnectLinksAConfiguredServer) {
  ReservedPort console;
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a, "127.0.0.1:" + std::to_string(console.port())));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  std::string failure;
  const std::vector<std::string> session = sign_in_admin(console.port(), failure);
  ASSERT_FALSE(session.empty()) << failure;
  const auto connect = [&](const std::string& body) {
    return http_request(console.port(), "POST", "/api/v1/admin/linked-servers/connect", session, body);
  };
  const std::string to_b = R"({"hostname":"127.0.0.2","port":)" + std::to_string(b.port()) + "}";
  const HttpAnswer started = connect(to_b);
  EXPECT_EQ(started.status, 204) << started.body << all_stderr();
  ASSERT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kWait)) << all_stderr();
  const HttpAnswer again = connect(to_b);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"linked_server_already_linked"})");
  const HttpAnswer unknown = connect(R"({"hostname":"nobody.example","port":8888})");
  EXPECT_EQ(unknown.status, 404);
  for (LinkedServer* server : {&b, &a}) stop_linked_server(*server);
}

}  // namespace linked_control_end_to_end
}  // namespace korvane::end_to_end
