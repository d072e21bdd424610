// Three real servers on loopback, A (127.0.0.1), B (127.0.0.2) and C (127.0.0.3): B dials C on its
// own, while A holds a row for B that never dials. A's Elite operator links A to B with message
// 10100, lists the linked servers with 10112, drops B with 10101 and links it again, then kills it
// (10110) and forgets its row (10111); the operators of A and B, who keep the SERVER notices, read
// each step, and B's console row for A tells each end as the other server's doing. B's operator
// holds an account on A as well, so it stays an operator once B has taken A's account list.

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "clients/deadline_poll.hpp"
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
      if (server->process) text += server->ip + ":\n" + server->process->err_text_so_far() + "\n";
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

  // The three servers, A and B each with its console signed in to.
  void serve_all_with_consoles() {
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a, "127.0.0.1:" + std::to_string(a_console.port())));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b, "127.0.0.1:" + std::to_string(b_console.port())));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    std::string failure;
    a_session = sign_in_admin(a_console.port(), failure);
    ASSERT_FALSE(a_session.empty()) << failure;
    b_session = sign_in_admin(b_console.port(), failure);
    ASSERT_FALSE(b_session.empty()) << failure;
  }

  // Whether the console row (read through `console`) for `peer` has `shape` after its port.
  static bool row_reads(const ReservedPort& console, const std::vector<std::string>& session, const LinkedServer& peer,
                        const std::string& shape, std::string& body) {
    const HttpAnswer rows = http_request(console.port(), "GET", "/api/v1/admin/linked-servers", session, "");
    body = rows.body;
    const std::regex row(R"re("hostname":")re" + std::regex_replace(peer.ip, std::regex(R"(\.)"), R"(\.)") +
                         R"re(","port":)re" + std::to_string(peer.port()) + shape);
    return rows.status == 200 && std::regex_search(rows.body, row);
  }

  // Whether A's operation log holds, under the link category, the end its operator asked for:
  // `kind` ("serverDelink" or "serverKill") by watchera of `target`, asked again within the bound.
  bool a_records_link_end(std::string_view kind, std::string_view target, std::size_t from, std::string& since) {
    const std::regex ended(R"re(\{[^\n]*"messageKey":"link\.ended"[^\n]*"kind":")re" + std::string(kind) +
                           R"re("[^\n]*"sourceName":"watchera"[^\n]*"target":")re" +
                           std::regex_replace(std::string(target), std::regex(R"(\.)"), R"(\.)") + "\"");
    return holds_within(kWait, [&] {
      std::ifstream file(a.root / "logs" / "operations.jsonl");
      since = std::string(std::istreambuf_iterator<char>(file), {});
      since = since.size() > from ? since.substr(from) : std::string();
      return std::regex_search(since, ended);
    });
  }
  std::size_t a_log_size() {
    std::ifstream file(a.root / "logs" / "operations.jsonl", std::ios::ate);
    return file ? static_cast<std::size_t>(file.tellg()) : 0;
  }

  // B's console row for A, read once B's operators have read the end of the link: the row has
  // its words by then.
  void expect_b_row_for_a(const std::string& shape, const char* step) {
    std::string body;
    EXPECT_TRUE(row_reads(b_console, b_session, a, shape, body)) << step << ": " << body << all_stderr();
  }

  ScratchDir scratch;
  ReservedPort a_console;
  ReservedPort b_console;
  std::vector<std::string> a_session;
  std::vector<std::string> b_session;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
};

TEST_F(LinkedControlTest, AnEliteLinksDropsRelinksKillsAndRemovesAServerAndTheLinkListShowsTheNetwork) {
  ASSERT_NO_FATAL_FAILURE(serve_all_with_consoles());
  // The other server ended the link, and B's operators read it as a lost link.
  const std::string ended_by_a =
      R"re(,"state":"disconnected","stateVia":null,"lastError":"remote_closed","lastErrorDetail":"ended_by_peer")re";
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

  // Dropping B: A's operators read who asked for it, B's that A went. As for the kill below, B
  // is told of the drop once A has taken B's state.
  std::string a_rows;
  const auto a_lists_b_linked = [&] { return row_reads(a_console, a_session, b, R"re(,"state":"linked")re", a_rows); };
  ASSERT_TRUE(holds_within(kWait, a_lists_b_linked)) << a_rows << all_stderr();
  std::size_t log_from = a_log_size();
  ASSERT_TRUE(a.observer->send(10101, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "Disconnected from 127.0.0.2 - disconnect requested by watchera.", kWait))
      << all_stderr();
  EXPECT_TRUE(linked_notice_heard(b, "Disconnected from 127.0.0.1.", kWait)) << all_stderr();
  expect_b_row_for_a(ended_by_a, "dropped");
  // The drop is one of the link's ends on A too, under the link category with who asked for it.
  std::string a_log;
  EXPECT_TRUE(a_records_link_end("serverDelink", "127.0.0.2", log_from, a_log)) << a_log;

  // A's row does not redial: only the next 10100 links B again.
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kWait)) << all_stderr();
  // Once linked, asking again is refused with the server's name.
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "Already linked to server 127.0.0.2.", kWait)) << all_stderr();

  // A kill ends the link as well; then B's row can be removed, and nothing is left to link. A
  // kills only a server it lists: a link still sending its initial state is refused with "Cannot
  // kill server", so the kill waits until A lists B again. B is told of the kill only once A has
  // taken B's state (before that the kill only closes the link, which B can tell only as lost):
  // the kill waits for A's row for B to say linked as well.
  ASSERT_TRUE(listed_until(a, expected.front())) << all_stderr();
  ASSERT_TRUE(holds_within(kWait, a_lists_b_linked)) << a_rows << all_stderr();
  log_from = a_log_size();
  ASSERT_TRUE(a.observer->send(10110, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "watchera killed server 127.0.0.2.", kWait)) << all_stderr();
  EXPECT_TRUE(linked_notice_heard(b, "Disconnected from 127.0.0.1.", kWait)) << all_stderr();
  expect_b_row_for_a(ended_by_a, "killed");
  EXPECT_TRUE(a_records_link_end("serverKill", "127.0.0.2", log_from, a_log)) << a_log;
  ASSERT_TRUE(a.observer->send(10111, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "watchera removed server 127.0.0.2.", kWait)) << all_stderr();
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  EXPECT_TRUE(linked_notice_heard(a, "No such server.", kWait)) << all_stderr();
  for (LinkedServer* server : {&c, &b, &a}) stop_linked_server(*server);
}

// The operators of A and B drop the link between them in the same instant: each side reads the
// end once, as its own operator's drop or as a link the other server ended, and each row says
// which, never a lost link; the next 10100 links them again.
TEST_F(LinkedControlTest, DropsFromBothSidesAtOnceEndTheLinkOnceOnEachSide) {
  ASSERT_NO_FATAL_FAILURE(serve_all_with_consoles());
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  ASSERT_TRUE(linked_notice_heard(b, "Server 127.0.0.1 linked.", kWait)) << all_stderr();
  const std::string linked = R"re(,"state":"linked")re";
  std::string rows;
  ASSERT_TRUE(holds_within(kWait, [&] { return row_reads(a_console, a_session, b, linked, rows); })) << rows;
  ASSERT_TRUE(holds_within(kWait, [&] { return row_reads(b_console, b_session, a, linked, rows); })) << rows;

  auto from_b = std::async(std::launch::async, [&] { return b.observer->send(10101, "127.0.0.1"); });
  const bool from_a = a.observer->send(10101, "127.0.0.2");
  ASSERT_TRUE(from_a && from_b.get());
  // Each side's end, and what its row says of it.
  const std::string ended =
      R"re(,"state":"disconnected","stateVia":null,"lastError":"(operator|remote_closed)","lastErrorDetail":"(operator|ended_by_peer)")re";
  EXPECT_TRUE(linked_notice_heard(a, "Disconnected from 127.0.0.2", kWait)) << all_stderr();
  EXPECT_TRUE(linked_notice_heard(b, "Disconnected from 127.0.0.1", kWait)) << all_stderr();
  EXPECT_TRUE(row_reads(a_console, a_session, b, ended, rows)) << rows << all_stderr();
  EXPECT_TRUE(row_reads(b_console, b_session, a, ended, rows)) << rows << all_stderr();

  // Linked again: B reads no second end of the link before it reads the new link.
  ASSERT_TRUE(a.observer->send(10100, "127.0.0.2"));
  int ends = 0;
  const auto until_linked = [&](const LoopbackFrame& f) {
    if (f.type != 404) return false;
    if (f.payload.find("Disconnected from 127.0.0.1") != std::string::npos) ++ends;
    return f.payload.find("Server 127.0.0.1 linked.") != std::string::npos;
  };
  EXPECT_TRUE(b.observer->next_matching(until_linked, kWait).has_value()) << all_stderr();
  EXPECT_EQ(ends, 0) << all_stderr();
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
