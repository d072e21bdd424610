// What the dialling server tells of a dial the other server did not take, seen over two real
// servers: a listener without a row for the dialler says so in a refusal; for anything else it
// sends none, so the dialler's row, its operator's notices and its operation log say what the
// wire showed (closed after the login, closed after the password proof, a connection that could
// not be made) with the address and port it called, never a reason it cannot know.

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_admin.hpp"
#include "linked/linked_pair.hpp"

namespace korvane::end_to_end {
namespace dialled_login_ends_end_to_end {

using namespace test_helpers;

std::string escaped(const std::string& text) { return std::regex_replace(text, std::regex(R"([.\[\]])"), R"(\$&)"); }

class DialledLoginEndsTest : public LinkedPairFixture {
 protected:
  // The dialler's console session, signed in at its first use.
  const std::vector<std::string>& dialer_session() {
    if (dialer_console.empty()) dialer_console = console_session(dialer);
    return dialer_console;
  }

  // The listener's address and port as the dialler calls them.
  std::string listener_called() const { return listener.ip + ":" + std::to_string(listener.port()); }

  // The dialler's row for the listener, disconnected with `word`, until it says so; whether it
  // did, with the address and port it called and, for a failed connection, the error's word.
  bool dialler_row_tells(const std::string& word, const std::string& called, const std::string& cause = {}) {
    const std::vector<std::string>& session = dialer_session();
    const std::string tail = cause.empty() ? R"re("lastErrorCalled":")re" + escaped(called) + R"re(")re"
                                           : R"re("lastErrorCalled":")re" + escaped(called) +
                                                 R"re(","lastErrorCause":")re" + cause + R"re(")re";
    const std::regex shape(R"re("state":"disconnected","stateVia":null,"lastError":"[a-z_]+","lastErrorDetail":")re" +
                           word + R"re(".*)re" + tail);
    bool matched = false;
    const std::string body = list_until(dialer, session, shape, matched);
    EXPECT_TRUE(matched) << body << dialer.process->err_text();
    return matched;
  }

  // Whether the text holds a notice record of the kind whose details name the address called
  // and, when given, the stage.
  static bool holds_record(const std::string& text, const std::string& kind, const std::string& stage,
                           const std::string& called) {
    // The record's members come in name order: its details before its kind.
    const std::string kind_member = R"("kind":")" + kind + R"(")";
    for (auto at = text.find(kind_member); at != std::string::npos; at = text.find(kind_member, at + 1)) {
      const auto opening = text.rfind(R"("display":{)", at);
      if (opening == std::string::npos) continue;
      const std::string record = text.substr(opening, at - opening);
      const bool names_called = record.find(R"("field":"ip","value":")" + called + R"(")") != std::string::npos;
      const bool names_stage =
          stage.empty() || record.find(R"("field":"stage","value":")" + stage + R"(")") != std::string::npos;
      if (names_called && names_stage) return true;
    }
    return false;
  }

  // Whether the dialler's operation log tells such a record within a minute.
  bool dialler_logged(const std::string& kind, const std::string& stage, const std::string& called) {
    OpenHttpStream stream(dialer.admin_port_held.port(), "/api/v1/logs/stream", dialer_session());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds_record(stream.received(), kind, stage, called) && std::chrono::steady_clock::now() < deadline) {
      (void)stream.wait_for("\x01", std::chrono::seconds(1));  // whatever arrives within the second
    }
    const bool found = holds_record(stream.received(), kind, stage, called);
    EXPECT_TRUE(found) << stream.received();
    return found;
  }

  std::vector<std::string> dialer_console;

  // The dialler's operator reads no notice saying the login had no reply where it did not.
  void expect_no_false_no_reply() {
    EXPECT_EQ(notices_left_holding(dialer, "no reply to the login"), 0u) << dialer.process->err_text();
  }
};

// A listener of this build says in words that it has no row for the dialler, in a refusal: the
// dialler's notice, row and operation log tell that refusal, with the address it called.
TEST_F(DialledLoginEndsTest, AListenerWithoutARowForTheDiallerIsToldAsItsRefusal) {
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
    add_link_row(database, listener.ip, listener.port(), true, "pair-secret");
  }));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [](const db::MainDatabase&) {}));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::string told = "Cannot link to " + listener.ip + ": the row for the calling server is switched off or missing (" +
                           listener_called() + ")";
  EXPECT_TRUE(notice_heard(dialer, told)) << both_stderr();
  EXPECT_TRUE(dialler_row_tells("row_off_or_missing", listener_called(), "row_off_or_missing"));
  EXPECT_TRUE(dialler_logged("linkRefused", "", listener_called()));
  stop(dialer);
  stop(listener);
  expect_no_false_no_reply();
}

TEST_F(DialledLoginEndsTest, AWrongPasswordIsClosedAfterTheProofAndTheHoldAfterFiveAfterTheLogin) {
  ASSERT_NO_FATAL_FAILURE(prepare_pair("another-secret"));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::string after_proof = "Cannot link to " + listener.ip +
                                  ": the other server closed the link after this server's password proof at " +
                                  listener_called() + ".";
  EXPECT_TRUE(notice_heard(dialer, after_proof)) << both_stderr();
  EXPECT_TRUE(dialler_logged("linkNoReply", "closed_after_proof", listener_called()));
  // The fifth failed proof closes the dialler's address on the listener, which then closes each
  // dial right after its login: the dialler tells that, not a password it cannot know of.
  ASSERT_TRUE(listener.process->wait_for_err("error_id=proof-throttled ip=127.0.0.1", std::chrono::seconds(120)))
      << both_stderr();
  // The listener's own operation log tells why: the hold, with the address, and the calls it holds.
  std::string listener_log;
  const auto hold_told = [&] {
    listener_log = operation_log(listener);
    return listener_log.find(R"("kind":"linkProofHold")") != std::string::npos &&
           listener_log.find(R"("kind":"linkProofHeld")") != std::string::npos;
  };
  EXPECT_TRUE(holds_within(answer_bound(std::chrono::seconds(10)), hold_told)) << listener_log;
  EXPECT_NE(listener_log.find(R"("field":"ip","value":"127.0.0.1")"), std::string::npos) << listener_log;
  EXPECT_EQ(listener_log.find("another-secret"), std::string::npos);
  EXPECT_EQ(listener_log.find("pair-secret"), std::string::npos);
  const std::string after_login = "Cannot link to " + listener.ip +
                                  ": the other server closed the link after the login at " + listener_called() + ".";
  EXPECT_TRUE(notice_heard(dialer, after_login, std::chrono::seconds(120))) << both_stderr();
  EXPECT_TRUE(dialler_row_tells("closed_after_login", listener_called()));
  stop(dialer);
  stop(listener);
  expect_no_false_no_reply();
}

TEST_F(DialledLoginEndsTest, ADiallerNameTheListenerCannotResolveIsToldAsClosedAfterTheLogin) {
  // The listener checks the dialler by address; the name the dialler announces resolves to none.
  const std::string unresolvable = "dialer.invalid";
  ASSERT_NO_FATAL_FAILURE(prepare(
      dialer, "dialer",
      [&](const db::MainDatabase& database) {
        add_link_row(database, listener.ip, listener.port(), true, "pair-secret");
      },
      [&](open_nap_settings::OpenNapSettings& settings) { settings.server_fqdn = unresolvable; }));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_link_row(database, unresolvable, dialer.port(), false, "pair-secret",
                 server_link_persistence::LinkAuthMode::Resolve);
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  ASSERT_TRUE(listener.process->wait_for_err("error_id=resolve-mismatch", std::chrono::seconds(60))) << both_stderr();
  EXPECT_TRUE(dialler_row_tells("closed_after_login", listener_called()));
  EXPECT_TRUE(dialler_logged("linkNoReply", "closed_after_login", listener_called()));
  stop(dialer);
  stop(listener);
  expect_no_false_no_reply();
}

TEST_F(DialledLoginEndsTest, AWrongLanAddressIsToldWithTheAddressCalledAndTheConnectionsError) {
  // Nothing listens on the LAN address the dialler's row gives for the listener.
  const std::string wrong = "127.0.0.9";
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
    add_link_row(database, listener.ip, listener.port(), true, "pair-secret",
                 server_link_persistence::LinkAuthMode::Password, wrong);
  }));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  const std::string called = wrong + ":" + std::to_string(listener.port());
  EXPECT_TRUE(notice_heard(dialer, "Cannot link to " + listener.ip + " - Connection refused (" + called + ").")) << dialer.process->err_text();
  EXPECT_TRUE(dialler_row_tells("unreachable", called, "connection_refused"));
  EXPECT_TRUE(dialler_logged("linkConnectFailed", "", called));
  stop(dialer);
}

}  // namespace dialled_login_ends_end_to_end
}  // namespace korvane::end_to_end
