#pragma once
// The data roots of a chain of three real servers, A dialing B and B dialing C, every link
// proved with one secret; each end may add rows of its own. The observers are named apart so
// that they never collide across the links. C's observer holds an account on A and B as well:
// the accepting side takes the dialling side's registered accounts, so C ends up with B's, which
// are A's, and its observer stays an operator hearing the link notices. B's observer is B's own
// only, so B always has an online operator whose account A's list drops.

#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "binary/linked_server_process.hpp"
#include "cp932.hpp"
#include "link_outcome_notices.hpp"
#include "linked_server_rows.hpp"
#include "storage/db/statement.hpp"

namespace korvane::test_helpers {

using DataRootRows = std::function<void(const db::MainDatabase&)>;
// What every server of the chain changes in its settings beside the chain's own.
using ChainSettings = std::function<void(open_nap_settings::OpenNapSettings&)>;

inline void prepare_linked_chain(LinkedServer& a, LinkedServer& b, LinkedServer& c, const std::filesystem::path& scratch,
                                 std::string_view secret, const DataRootRows& a_rows, const DataRootRows& c_rows,
                                 const DataRootRows& b_rows = {}, const ChainSettings& settings = {}) {
  const auto between = [&](const db::MainDatabase& database, const LinkedServer& peer, bool dials) {
    add_chain_link_row(database, peer.ip, peer.port(), secret, dials);
  };
  ASSERT_NO_FATAL_FAILURE(prepare_linked_server(a, scratch / "a", "a", [&](const db::MainDatabase& database) {
    between(database, b, true);
    store_account(database, "watcherc", "watch-pass", 4);
    if (a_rows) a_rows(database);
  }, "watchera", settings));
  ASSERT_NO_FATAL_FAILURE(prepare_linked_server(b, scratch / "b", "b", [&](const db::MainDatabase& database) {
    between(database, a, false);
    between(database, c, true);
    store_account(database, "watcherc", "watch-pass", 4);
    if (b_rows) b_rows(database);
  }, "watcherb", settings));
  ASSERT_NO_FATAL_FAILURE(prepare_linked_server(c, scratch / "c", "c", [&](const db::MainDatabase& database) {
    between(database, b, false);
    if (c_rows) c_rows(database);
  }, "watcherc", settings));
}

// Two Moderators, modfirst and modsecond (password "mod-pass"), stored on A: B and C take them with
// A's accounts as the links form.
inline void store_chain_moderators(const db::MainDatabase& database) {
  store_account(database, "modfirst", "mod-pass", 2);
  store_account(database, "modsecond", "mod-pass", 2);
}

// A client logged in to the server (of a chain or of a pair) under the nick, its login
// acknowledged.
template <class Server>
std::unique_ptr<LoopbackFrameConnection> log_in_to(const Server& server, std::string_view nick,
                                                   std::string_view password = "any-password") {
  auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
  EXPECT_TRUE(client->send(2, client_login_payload(nick, password)));
  const auto ack = client->next(login_answer_bound());
  EXPECT_TRUE(ack && ack->type == 3) << server.process->err_text();
  return client;
}

// A server that sends no ban list to the servers it links with, so that they keep their own
// (by default a dialling server's bans replace those of the server it dials).
inline void keep_bans_to_itself(const db::MainDatabase& database) {
  auto writer = database.writer();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(db::execute_statement(*writer, "UPDATE server_link_settings SET sync_bans = 0").has_value());
}

// The operator notices the server's observer has been sent and not read yet, as text, for a
// failure's message: what arrives within a moment of quiet. A dialer writes no line of its own
// for a dial that fails: these notices say.
inline std::string operator_notices_read(LinkedServer& server) {
  std::string text;
  if (!server.observer) return text;
  while (auto frame = server.observer->next(std::chrono::milliseconds(200))) {
    if (frame->type != 404) continue;
    const auto decoded = encoding::decode_cp932_text(frame->payload);
    text += (decoded ? *decoded : frame->payload) + "\n";
  }
  return text;
}

// Until the operator of `acceptor` reads that `dialer` (its host) linked: in its link list (the
// link may have formed before the operator logged in) or in a notice, within the forming bound of
// `limit` (above the link's handshake limit). When it hears instead that the dialer presented its
// own link id (the two drew the same random id), `restarted`, one of the two with no link yet, is
// restarted on its data root and draws another, and `again` sets up once more what the test had
// on it: at most three times. `logs` gives what the servers wrote, for a failure.
inline void until_linked(LinkedServer& acceptor, std::string_view dialer, LinkedServer& restarted,
                         std::chrono::seconds limit, const std::function<std::string()>& logs,
                         const std::function<void()>& again = {}) {
  for (int restarts = 0;; ++restarts) {
    const LinkOutcomeHeard heard = link_outcome_listed_or_heard(*acceptor.observer, dialer, limit);
    ASSERT_NE(heard, LinkOutcomeHeard::nothing) << dialer << " did not link\n" << logs();
    if (heard == LinkOutcomeHeard::linked) return;
    ASSERT_LT(restarts, 3) << dialer << " kept drawing the link id of " << acceptor.ip << "\n" << logs();
    stop_linked_server(restarted);
    restarted.observer.reset();
    restarted.process.reset();
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(restarted));
    if (again) {
      ASSERT_NO_FATAL_FAILURE(again());
    }
  }
}

// The chain A-B-C on 127.0.0.1, .2 and .3 with the rows each server stores beside its own,
// started in the order the links form: A's link to B first, then B's to C; done once C has heard
// B linked and A knows C behind B. Every server still running is stopped at the end.
class LinkedChainFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view kChainSecret = "chain-secret";
  inline static const std::chrono::seconds kChainWait = link_event_bound();

  void start_chain(const DataRootRows& a_rows, const DataRootRows& b_rows, const DataRootRows& c_rows,
                   const ChainSettings& settings = {}) {
    ASSERT_NO_FATAL_FAILURE(
        prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, a_rows, c_rows, b_rows, settings));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    const auto logs = [this] { return all_stderr(); };
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, a, kChainWait, logs));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
    // The dialer writes no line of its own for a dial that fails: its operator's notices say.
    const auto with_dials = [this] { return all_stderr() + b.ip + "'s operator read:\n" + operator_notices_read(b); };
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kChainWait, with_dials));
    ASSERT_TRUE(linked_notice_heard(a, "Server 127.0.0.3 linked thru 127.0.0.2.", kChainWait)) << all_stderr();
  }

  void TearDown() override {
    for (LinkedServer* server : {&c, &b, &a}) {
      if (server->process) stop_linked_server(*server);
    }
  }

  std::string all_stderr() const {
    std::string text;
    for (const LinkedServer* server : {&a, &b, &c}) {
      if (server->process) text += server->ip + ": " + server->process->err_text_so_far() + "\n";
    }
    return text;
  }

  ScratchDir scratch;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  LinkedServer c = linked_server_at("127.0.0.3");
};

}  // namespace korvane::test_helpers
