// Linked-server rows and the server name changed over the admin API while two real servers run,
// neither restarted: rows added on both sides form the link; a row deleted on the accepting
// side refuses the next dial after its login; a server name saved on the dialling side is the name
// the accepting side admits and hears at the next link; the dialling side's row switched off,
// connected now and deleted in that order; the accepting side's row switched off and deleted
// while the dialling side dials it, a third server linked to the dialling side all along.

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary/stderr_lines.hpp"
#include "clients/admin_settings_http.hpp"
#include "linked/linked_pair.hpp"

namespace korvane::end_to_end {
namespace live_link_rows_end_to_end {

using namespace test_helpers;


// The row of a link the other server ended: it asked this one to let the link go.
constexpr const char* kEndedByPeer =
    R"re(,"state":"disconnected","stateVia":null,"lastError":"remote_closed","lastErrorDetail":"ended_by_peer")re";

class LiveLinkRowsTest : public LinkedPairFixture {
 protected:
  static HttpAnswer admin(PairServer& server, std::vector<std::string> lines, std::string_view method,
                          std::string_view path, std::string_view body = {}) {
    return http_request(server.admin_port_held.port(), method, path, lines, body);
  }

  // A row of `server` for the peer named `host` at `port`, both passwords "pair-secret", stored
  // over the admin API; the running links take it without a restart.
  static void add_row(PairServer& server, const std::vector<std::string>& session, const std::string& host,
                      std::uint16_t port, bool dials) {
    const std::string body = R"({"hostname":")" + host + R"(","port":)" + std::to_string(port) +
                             R"(,"enabled":true,"password":"pair-secret","remotePassword":"pair-secret",)"
                             R"("authentication":"password","autoReconnect":)" +
                             (dials ? "true" : "false") + R"(,"reconnectSeconds":1})";
    const HttpAnswer added = admin(server, session, "POST", "/api/v1/admin/linked-servers", body);
    ASSERT_EQ(added.status, 201) << added.body;
    EXPECT_NE(added.body.find(R"("restartRequired":false)"), std::string::npos) << added.body;
  }

  // Both servers of the pair served and linked, each with its console signed in.
  void serve_linked_pair() {
    ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret"));
    ASSERT_NO_FATAL_FAILURE(serve(listener));
    ASSERT_NO_FATAL_FAILURE(serve(dialer));
    ASSERT_TRUE(dialer_linked()) << both_stderr();
    listener_console = console_session(listener);
    dialer_console = console_session(dialer);
    ASSERT_FALSE(HasFailure());
  }

  void expect_listed(PairServer& server, const std::vector<std::string>& session, const std::string& shape,
                     const char* step) {
    bool matched = false;
    const std::string body = list_until(server, session, std::regex(shape), matched);
    EXPECT_TRUE(matched) << step << ": " << body << both_stderr();
  }

  std::vector<std::string> listener_console;
  std::vector<std::string> dialer_console;
};

TEST_F(LiveLinkRowsTest, RowsAddedWhileBothRunFormTheLink) {
  const Rows none = [](const db::MainDatabase&) {};
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", none));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", none));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::vector<std::string> listener_console = console_session(listener);
  const std::vector<std::string> dialer_console = console_session(dialer);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(add_row(listener, listener_console, dialer.ip, dialer.port(), false));
  ASSERT_NO_FATAL_FAILURE(add_row(dialer, dialer_console, listener.ip, listener.port(), true));
  EXPECT_TRUE(dialer_linked()) << both_stderr();
  stop(dialer);
  stop(listener);
}

TEST_F(LiveLinkRowsTest, ADeletedRowRefusesTheNextDialAndARenamedDiallerLinksUnderItsNewName) {
  ASSERT_NO_FATAL_FAILURE(serve_linked_pair());

  // The listener forgets the dialler: the link ends, and the dialler's next dial is refused before
  // any challenge, in words a server of this build reads: the dialler's list tells the refusal by
  // its word.
  const std::string row = R"({"hostname":")" + dialer.ip + R"(","port":)" + std::to_string(dialer.port()) + "}";
  const HttpAnswer deleted = admin(listener, listener_console, "DELETE", "/api/v1/admin/linked-servers", row);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_NE(deleted.body.find(R"("restartRequired":false)"), std::string::npos) << deleted.body;
  bool matched = false;
  std::string body = list_until(dialer, dialer_console, std::regex(R"re("state":"disconnected","stateVia":null,"lastError":"refused","lastErrorDetail":"row_off_or_missing",[^{}]*"lastErrorCause":"row_off_or_missing"\})re"), matched);
  EXPECT_TRUE(matched) << body << both_stderr();

  // The dialler takes another server name; the listener lists it under that name, and the next
  // dial announces it: the listener's row for the new name is linked.
  const std::string renamed = "renamed-dialer";
  const HttpAnswer saved = save_settings_family(dialer.admin_port_held.port(), dialer_console, "server-name",
                                                R"({"serverName":")" + renamed + R"(","displayName":"dialer"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  ASSERT_NO_FATAL_FAILURE(add_row(listener, listener_console, renamed, dialer.port(), false));
  const std::string renamed_row = R"re("id":"\[)re" + renamed + R"re(\]:)re" + std::to_string(dialer.port()) +
                                  R"re(","hostname":")re" + renamed + R"re(","port":\d+,"state":"linked")re";
  body = list_until(listener, listener_console, std::regex(renamed_row), matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  stop(dialer);
  stop(listener);
}

// The dialler's row controls in the order an operator uses them: switched off, the link ends and
// stays down on both sides, told under the operator and, on the other side, blaming no operator
// of its own; Connect now turns the row back on and links; the delete then ends
// that link on both sides.
TEST_F(LiveLinkRowsTest, ConnectNowTurnsASwitchedOffRowOnAndItsDeleteEndsThatLinkOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(serve_linked_pair());
  const std::uint16_t admin_port = dialer.admin_port_held.port();
  const std::string target = R"({"hostname":")" + listener.ip + R"(","port":)" + std::to_string(listener.port());
  const std::string dialer_row = R"re("hostname":")re" + listener.ip + R"re(","port":)re" + std::to_string(listener.port());
  const std::string listener_row = R"re("hostname":")re" + dialer.ip + R"re(","port":)re" + std::to_string(dialer.port());

  const HttpAnswer disabled = http_request(admin_port, "PUT", "/api/v1/admin/linked-servers", dialer_console,
                                           target + R"(,"enabled":false,"autoReconnect":true,"reconnectSeconds":1})");
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  expect_listed(dialer, dialer_console, dialer_row + R"re(,"state":"disconnected".*"enabled":false)re", "switched off");
  // The dialler's notice names the operator who switched the row off; the listener's row blames
  // no operator of its own.
  EXPECT_TRUE(notice_heard(dialer, "disconnect requested by Admin.")) << both_stderr();
  expect_listed(listener, listener_console,
                listener_row + kEndedByPeer, "switched off");

  const HttpAnswer connect =
      http_request(admin_port, "POST", "/api/v1/admin/linked-servers/connect", dialer_console, target + "}");
  EXPECT_EQ(connect.status, 204) << connect.body;
  expect_listed(dialer, dialer_console, dialer_row + R"re(,"state":"linked".*"enabled":true)re", "connect now");
  expect_listed(listener, listener_console, listener_row + R"re(,"state":"linked")re", "connect now");

  // Each side has written one link-end line per link ended so far; the delete adds one more.
  const std::string ended(kLinkEndedLine);
  const std::size_t dialer_ends = count_of(dialer.process->err_text_so_far(), ended);
  const std::size_t listener_ends = count_of(listener.process->err_text_so_far(), ended);
  const HttpAnswer deleted =
      http_request(admin_port, "DELETE", "/api/v1/admin/linked-servers", dialer_console, target + "}");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(dialer.process->wait_for_err_count(ended, dialer_ends + 1, link_event_bound())) << both_stderr();
  EXPECT_TRUE(listener.process->wait_for_err_count(ended, listener_ends + 1, link_event_bound())) << both_stderr();
  expect_listed(listener, listener_console, listener_row + kEndedByPeer, "deleted");
  stop(dialer);
  stop(listener);
}

// The accepting side's operator switches its row for the dialler off at the very moment the
// dialler's operator asks to connect now, then deletes the row: the dialler's row tells each of
// its calls after that as refused by the other server, whose row for it is switched off or
// missing, never as a lost link; a third server linked to the dialler keeps its link throughout.
TEST_F(LiveLinkRowsTest, TheOtherSidesRowSwitchedOffOrDeletedIsToldOnTheDiallersRowAtEachRefusedCall) {
  // The third server dials the dialler once the pair is linked, so that the links form one by one.
  PairServer third = pair_server("127.0.0.3");
  const auto third_row = [&](const db::MainDatabase& database) {
    add_link_row(database, third.ip, third.port(), false, "pair-secret");
  };
  ASSERT_NO_FATAL_FAILURE(prepare_pair("pair-secret", third_row));
  ASSERT_NO_FATAL_FAILURE(prepare(third, "third", [&](const db::MainDatabase& database) {
    add_link_row(database, dialer.ip, dialer.port(), true, "pair-secret");
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(dialer_linked()) << both_stderr();
  ASSERT_NO_FATAL_FAILURE(serve(third));
  listener_console = console_session(listener);
  dialer_console = console_session(dialer);
  const std::vector<std::string> third_console = console_session(third);
  ASSERT_FALSE(HasFailure());
  const std::string dialer_to_third = R"re("hostname":"127\.0\.0\.3","port":)re" + std::to_string(third.port());
  const std::string third_to_dialer = R"re("hostname":"127\.0\.0\.1","port":)re" + std::to_string(dialer.port());
  expect_listed(dialer, dialer_console, dialer_to_third + R"re(,"state":"linked")re", "third linked");
  expect_listed(third, third_console, third_to_dialer + R"re(,"state":"linked")re", "third linked");
  const std::string third_ends = std::string(kLinkEndedLine) + third.ip;
  const std::size_t third_ended = count_of(dialer.process->err_text_so_far(), third_ends);
  const std::string dialer_row = R"re("hostname":"127\.0\.0\.2","port":)re" + std::to_string(listener.port());
  const std::string refused = dialer_row +
                              R"re(,"state":"disconnected","stateVia":null,"lastError":"refused","lastErrorDetail":"row_off_or_missing",)re"
                              R"re([^{}]*"proofThrottle":null,"lastErrorCalled":"127\.0\.0\.2:)re" +
                              std::to_string(listener.port()) + R"re(","lastErrorCause":"row_off_or_missing"\})re";

  // Both operators at once: the switch-off on the accepting side, Connect now on the dialling side
  // (while the link still runs it is already linked; once it ended it dials).
  const std::string listener_target = R"({"hostname":")" + dialer.ip + R"(","port":)" + std::to_string(dialer.port());
  const std::string dialer_target = R"({"hostname":")" + listener.ip + R"(","port":)" + std::to_string(listener.port());
  const std::uint16_t listener_admin = listener.admin_port_held.port();
  const std::uint16_t dialer_admin = dialer.admin_port_held.port();
  auto connect = std::async(std::launch::async, [&] {
    return http_request(dialer_admin, "POST", "/api/v1/admin/linked-servers/connect", dialer_console,
                        dialer_target + "}");
  });
  const HttpAnswer disabled = http_request(listener_admin, "PUT", "/api/v1/admin/linked-servers", listener_console,
                                           listener_target + R"(,"enabled":false})");
  const HttpAnswer connected = connect.get();
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_TRUE(connected.status == 204 || connected.status == 409) << connected.status << " " << connected.body;
  expect_listed(dialer, dialer_console, refused, "switched off on the other side");
  expect_listed(listener, listener_console,
                R"re("hostname":"127\.0\.0\.1","port":)re" + std::to_string(dialer.port()) +
                    R"re(,"state":"disconnected".*"enabled":false)re",
                "switched off here");

  // Deleted there, the row goes on telling each refused call the same: the next refusal after the
  // delete is read from the dialler's log before its row.
  const std::string refusals = "KORVANE_SERVER_LINK_REFUSED host=" + listener.ip;
  const std::size_t before = count_of(dialer.process->err_text_so_far(), refusals);
  const HttpAnswer deleted = http_request(listener_admin, "DELETE", "/api/v1/admin/linked-servers", listener_console,
                                          listener_target + "}");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(dialer.process->wait_for_err_count(refusals, before + 1, link_event_bound())) << both_stderr();
  expect_listed(dialer, dialer_console, refused, "deleted on the other side");
  // A refusal in words is not one of the build: no call goes again under the older build.
  EXPECT_EQ(count_of(dialer.process->err_text_so_far(), "KORVANE_SERVER_LINK_BUILD_FALLBACK"), 0u) << both_stderr();

  // The rest of the network saw nothing of it.
  expect_listed(dialer, dialer_console, dialer_to_third + R"re(,"state":"linked")re", "third still linked");
  expect_listed(third, third_console, third_to_dialer + R"re(,"state":"linked")re", "third still linked");
  EXPECT_EQ(count_of(dialer.process->err_text_so_far(), third_ends), third_ended) << both_stderr();
  stop(dialer);
  stop(third);
  stop(listener);
}

TEST_F(LiveLinkRowsTest, CallsClosedAfterFiveWrongProofsAreToldOnTheCallersRowWithTheirEnd) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("another-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::vector<std::string> listener_console = console_session(listener);
  ASSERT_FALSE(HasFailure());
  // The dialler proves itself with another password than the listener holds, again and again:
  // the fifth failure closes its address, and the listener's row for it says so.
  const std::regex closed(R"re("hostname":")re" + std::regex_replace(dialer.ip, std::regex(R"(\.)"), R"(\.)") +
                          R"re(".*"proofThrottle":\{"address":"127\.0\.0\.1","failedProofs":5,"closedSeconds":600,)re"
                          R"re("untilUtc":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})re");
  bool matched = false;
  const std::string body = list_until(listener, listener_console, closed, matched);
  EXPECT_TRUE(matched) << body << both_stderr();
  stop(dialer);
  stop(listener);
}

}  // namespace live_link_rows_end_to_end
}  // namespace korvane::end_to_end
