// A linked server renamed, and two servers under one name, over two real servers: the dialled
// server saves another server name and is restarted; the dialler's next dial is refused at the
// handshake, its row, its operator and its operation log say what the other server now calls
// itself at every dial, with no link told made or ended by it (nor one left standing by the
// renamed server), until its row is pointed at the new name over the admin API (while its old
// name is dialled from another console), which links them; the renamed server's own row tells
// each of those dials as a call the dialler closed after its answer. A server renamed into the other's
// name leaves both rows saying that the other server calls itself the same name as this one.

#include <chrono>
#include <future>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/stderr_lines.hpp"
#include "clients/admin_settings_http.hpp"
#include "clients/deadline_poll.hpp"
#include "linked/linked_pair.hpp"

namespace korvane::end_to_end {
namespace renamed_peer_rows_end_to_end {

using namespace test_helpers;

class RenamedPeerRowsTest : public LinkedPairFixture {
 protected:
  // A console session of `server`, signed in again when its password is already on.
  static std::vector<std::string> session_of(PairServer& server) {
    std::string failure;
    std::vector<std::string> session = sign_in_admin_again(server.admin_port_held.port(), failure);
    if (session.empty()) session = console_session(server);
    return session;
  }

  // Saves `name` as the server name of `server` over its console, then restarts it on its data
  // root: the link it had ends, and the next handshake announces the new name.
  void rename_and_restart(PairServer& server, const std::string& name) {
    {
      const std::vector<std::string> session = session_of(server);
      ASSERT_FALSE(HasFailure());
      const HttpAnswer saved = save_settings_family(server.admin_port_held.port(), session, "server-name",
                                                    R"({"serverName":")" + name + R"(","displayName":"renamed"})");
      ASSERT_EQ(saved.status, 200) << saved.body;
    }
    stop(server);
    server.observer.reset();
    server.process.reset();
    ASSERT_NO_FATAL_FAILURE(serve(server));
  }

  static std::string row_id_pattern(const std::string& host, std::uint16_t port) {
    return R"re("id":"\[)re" + std::regex_replace(host, std::regex(R"(\.)"), R"(\.)") + R"re(\]:)re" +
           std::to_string(port) + R"re(")re";
  }
};

TEST_F(RenamedPeerRowsTest, ADialledServerRenamedIsRefusedWithItsNewNameUntilItsRowNamesIt) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();

  const std::string renamed = "renamed-listener";
  ASSERT_NO_FATAL_FAILURE(rename_and_restart(listener, renamed));
  const std::size_t listener_from = operation_log(listener).size();
  const std::vector<std::string> dialer_console = console_session(dialer);
  ASSERT_FALSE(HasFailure());

  // The dialler's row says what the other server now calls itself, and its operator hears it.
  const std::regex refused(row_id_pattern(listener.ip, listener.port()) +
                           R"re(,"hostname":"[^"]+","port":\d+,"state":"disconnected","stateVia":null,)re"
                           R"re("lastError":"auth_failed","lastErrorDetail":"renamed","announcedName":"renamed-listener")re");
  bool matched = false;
  std::string body = list_until(dialer, dialer_console, refused, matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  EXPECT_TRUE(dialer.process->wait_for_err("KORVANE_SERVER_LINK_REJECTED error_id=renamed host=" + listener.ip +
                                           " port=" + std::to_string(listener.port()) + " server_name=" + renamed))
      << both_stderr();
  // From one refusal on, every dial is refused the same way: the next one is logged and heard,
  // and no link is told made or ended meanwhile.
  const std::size_t refused_from = operation_log(dialer).size();
  EXPECT_TRUE(notice_heard(dialer, "the other server now calls itself renamed-listener")) << both_stderr();
  std::string since;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (since.find(R"("kind":"linkRenamed")") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    (void)notice_heard(dialer, "\x01", std::chrono::seconds(1));
    since = operation_log(dialer).substr(refused_from);
  }
  EXPECT_NE(since.find(R"("kind":"linkRenamed")"), std::string::npos) << since;
  EXPECT_NE(since.find(R"("field":"name","value":"renamed-listener")"), std::string::npos) << since;
  EXPECT_EQ(since.find(R"("kind":"linkOutbound")"), std::string::npos) << since;
  EXPECT_EQ(since.find(R"("kind":"linkLost")"), std::string::npos) << since;
  // The renamed server admitted each of those dials and saw it closed at once: whether its initial
  // state went out first or not, it tells each as a call the dialler closed after its answer,
  // never as a link made or ended.
  EXPECT_TRUE(listener.process->wait_for_err_count("KORVANE_SERVER_LINK_ENDED host=" + dialer.ip, 3,
                                                   link_event_bound()))
      << both_stderr();
  std::string listener_since;
  const auto calls_told_closed = [&] {
    listener_since = operation_log(listener).substr(listener_from);
    return count_of(listener_since, R"("kind":"linkUntaken")") >= 3;
  };
  EXPECT_TRUE(holds_within(answer_bound(std::chrono::seconds(10)), calls_told_closed)) << listener_since;
  EXPECT_EQ(count_of(listener_since, R"("kind":"linkInbound")"), 0u) << listener_since;
  EXPECT_EQ(count_of(listener_since, R"("kind":"linkLost")"), 0u) << listener_since;
  // Its own row, which names the dialler, tells what those calls are.
  const std::vector<std::string> listener_console = session_of(listener);
  ASSERT_FALSE(HasFailure());
  const std::regex calls_closed(row_id_pattern(dialer.ip, dialer.port()) +
                                R"re(,"hostname":"[^"]+","port":\d+,"state":"disconnected","stateVia":null,)re"
                                R"re("lastError":"remote_closed","lastErrorDetail":"closed_after_answer")re");
  body = list_until(listener, listener_console, calls_closed, matched);
  EXPECT_TRUE(matched) << body << both_stderr();

  // The dialler's operator points the row at the new name, port unchanged, while a second console
  // asks to dial the row under its old name in the same instant: the dial is taken, finds no
  // such row, or finds the link the edit's own dial already made; the listener admits the dialler
  // as before (its own row names the dialler), and the row under its new name shows the link.
  const std::string edit = R"({"hostname":")" + listener.ip + R"(","port":)" + std::to_string(listener.port()) +
                           R"(,"newHostname":")" + renamed + R"(","lanOverrideIp":")" + listener.ip +
                           R"(","enabled":true,"autoReconnect":true,"reconnectSeconds":1})";
  const std::string old_row = R"({"hostname":")" + listener.ip + R"(","port":)" + std::to_string(listener.port()) + "}";
  const std::uint16_t admin_port = dialer.admin_port_held.port();
  auto editing = std::async(std::launch::async, [&] {
    return http_request(admin_port, "PUT", "/api/v1/admin/linked-servers", dialer_console, edit);
  });
  auto dialling = std::async(std::launch::async, [&] {
    return http_request(admin_port, "POST", "/api/v1/admin/linked-servers/connect", dialer_console, old_row);
  });
  const HttpAnswer edited = editing.get();
  const HttpAnswer dialled = dialling.get();
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_NE(edited.body.find(R"("hostname":"renamed-listener")"), std::string::npos) << edited.body;
  const bool already_linked = dialled.status == 409 && dialled.body.find("linked_server_already_linked") != std::string::npos;
  EXPECT_TRUE(dialled.status == 204 || dialled.status == 404 || already_linked) << dialled.status << " " << dialled.body;
  const std::regex relinked(row_id_pattern(renamed, listener.port()) +
                            R"re(,"hostname":"renamed-listener","port":\d+,"state":"linked")re");
  body = list_until(dialer, dialer_console, relinked, matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  stop(dialer);
  stop(listener);
}

TEST_F(RenamedPeerRowsTest, ARowPointedAtAnotherRowsNameIsRefusedAndLeavesBothRows) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret", [&](const db::MainDatabase& database) {
    add_link_row(database, "other.example", 4444, false, "pair-secret");
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::vector<std::string> session = console_session(dialer);
  ASSERT_FALSE(HasFailure());
  const std::string taken = R"({"hostname":"other.example","port":4444,"newHostname":")" + listener.ip +
                            R"(","newPort":)" + std::to_string(listener.port()) + R"(,"enabled":true})";
  const HttpAnswer refused =
      http_request(dialer.admin_port_held.port(), "PUT", "/api/v1/admin/linked-servers", session, taken);
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_NE(refused.body.find("linked_server_exists"), std::string::npos) << refused.body;
  const HttpAnswer listed =
      http_request(dialer.admin_port_held.port(), "GET", "/api/v1/admin/linked-servers", session, "");
  EXPECT_NE(listed.body.find(R"("hostname":"other.example")"), std::string::npos) << listed.body;
  stop(dialer);
  stop(listener);
}

TEST_F(RenamedPeerRowsTest, AServerRenamedIntoTheOthersNameLeavesBothRowsSayingSo) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();

  // The listener takes the dialler's own server name (its loopback address).
  ASSERT_NO_FATAL_FAILURE(rename_and_restart(listener, dialer.ip));
  const std::vector<std::string> dialer_console = session_of(dialer);
  const std::vector<std::string> listener_console = session_of(listener);
  ASSERT_FALSE(HasFailure());
  const std::string clash = R"re(,"hostname":"[^"]+","port":\d+,"state":"[a-z_]+","stateVia":null,)re"
                            R"re("lastError":(null|"[a-z_]+"),"lastErrorDetail":"name_clash")re";
  bool matched = false;
  std::string body =
      list_until(dialer, dialer_console, std::regex(row_id_pattern(listener.ip, listener.port()) + clash), matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  body = list_until(listener, listener_console, std::regex(row_id_pattern(dialer.ip, dialer.port()) + clash), matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  for (PairServer* server : {&dialer, &listener}) {
    EXPECT_TRUE(server->process->wait_for_err("KORVANE_SERVER_LINK_NAME_CLASH name=" + dialer.ip)) << both_stderr();
  }
  stop(dialer);
  stop(listener);
}

}  // namespace renamed_peer_rows_end_to_end
}  // namespace korvane::end_to_end
