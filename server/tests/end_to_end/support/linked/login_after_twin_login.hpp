#pragma once
// One name logged in on two linked servers in the same instant and kept on neither (each ends its
// own as the other's user arrives), then at once logged in again on the first: the new login is
// refused as a duplicate while a removal of the two earlier ones is still on its way to it, and
// then admitted; once admitted it stays logged in, every server shows it, and a message from the
// second server reaches it. A removal left over from the two logins must never end it.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/name_holders.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::test_helpers {

inline constexpr std::string_view kDuplicateLoginRefusal = "Another user with this name is online";

// The two servers the name races on, their places among `observers`, and the sender's client on
// the second, logged in as `sender_name`.
struct TwinLoginNetwork {
  LinkedServer* first = nullptr;
  LinkedServer* second = nullptr;
  std::vector<LoopbackFrameConnection*> observers;
  std::size_t first_at = 0;
  std::size_t second_at = 0;
  LoopbackFrameConnection* sender = nullptr;
  std::string sender_name;
  std::function<std::string()> logs;
};

struct LoginAfterTwinFigures {
  int rounds = 0;
  int kept_one = 0;          // rounds whose collision kept one of the two: no new login follows
  int refused_at_once = 0;   // new logins first refused as a duplicate, then admitted
};

// The login answer (an acknowledgement or a refusal); none within the bound.
inline std::optional<LoopbackFrame> login_answer(LoopbackFrameConnection& client,
                                                 std::chrono::steady_clock::duration bound) {
  return client.next_matching([](const LoopbackFrame& f) { return f.type == 3 || f.type == 0; }, bound);
}

// A login on `server` that is refused only as a duplicate, asked again until admitted within the
// bound; the admitted client, or none (the failure reported).
inline std::unique_ptr<LoopbackFrameConnection> log_in_once_free(LinkedServer& server, const std::string& nick,
                                                                 std::chrono::steady_clock::duration bound,
                                                                 bool& refused, const std::function<std::string()>& logs) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto client = std::make_unique<LoopbackFrameConnection>(server.ip, server.port());
    EXPECT_TRUE(client->send(2, client_login_payload(nick)));
    const auto answer = login_answer(*client, login_answer_bound());
    if (answer && answer->type == 3) return client;
    if (!answer) {
      ADD_FAILURE() << "the login of " << nick << " on " << server.ip << " went unanswered\n" << logs();
      return nullptr;
    }
    if (answer->payload != kDuplicateLoginRefusal) {
      ADD_FAILURE() << "the login of " << nick << " on " << server.ip << " was refused with \"" << answer->payload
                    << "\"\n" << logs();
      return nullptr;
    }
    refused = true;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the login of " << nick << " on " << server.ip << " still refused as a duplicate after "
                    << std::chrono::duration_cast<std::chrono::seconds>(bound).count() << " s\n" << logs();
      return nullptr;
    }
  }
}

// The holder's frames until it reads `expected`, within the bound; a login error (a kill's
// notice) before it fails.
inline bool reads_before_any_end(LoopbackFrameConnection& holder, const std::string& expected,
                                 std::chrono::steady_clock::duration bound, std::string& ended_with) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto frame = holder.next(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!frame) return false;
    if (frame->type == 0) {
      ended_with = frame->payload;
      return false;
    }
    if (frame->type == 205 && frame->payload == expected) return true;
  }
  return false;
}

// Rounds (KORVANE_RACE_ROUNDS, else `fallback`) of the twin logins and the login after them,
// each under a name of its own starting with `prefix`.
inline LoginAfterTwinFigures race_login_after_twin_logins(const TwinLoginNetwork& net, const std::string& prefix,
                                                          int fallback) {
  LoginAfterTwinFigures figures;
  const auto settle = answer_bound(std::chrono::seconds(10));
  const auto wait = answer_bound(std::chrono::seconds(30));
  const int rounds = race_rounds(fallback);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string nick = prefix + std::to_string(round);
    auto one = std::make_unique<LoopbackFrameConnection>(net.first->ip, net.first->port());
    auto other = std::make_unique<LoopbackFrameConnection>(net.second->ip, net.second->port());
    // Which login leaves first changes from round to round.
    auto& leaves_first = round % 2 == 0 ? one : other;
    auto& leaves_second = round % 2 == 0 ? other : one;
    EXPECT_TRUE(leaves_first->send(2, client_login_payload(nick)));
    EXPECT_TRUE(leaves_second->send(2, client_login_payload(nick)));
    (void)login_answer(*one, login_answer_bound());
    (void)login_answer(*other, login_answer_bound());
    // Both ended (the usual outcome), or one kept: once one has closed, the other is given a
    // moment more before the servers' answers decide.
    bool one_closed = false;
    bool other_closed = false;
    auto until = std::chrono::steady_clock::now() + settle;
    bool moment_given = false;
    while (!(one_closed && other_closed) && std::chrono::steady_clock::now() < until) {
      one_closed = one_closed || one->closed_within(std::chrono::milliseconds(10));
      other_closed = other_closed || other->closed_within(std::chrono::milliseconds(10));
      if ((one_closed || other_closed) && !moment_given) {
        until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(2));
        moment_given = true;
      }
    }
    ++figures.rounds;
    if (!(one_closed && other_closed)) {
      std::vector<NameClient> twins{{one.get(), net.first_at}, {other.get(), net.second_at}};
      const auto settled = settled_name_view(net.observers, twins, nick, settle);
      if (!settled || !settled->agreed(twins)) {
        ADD_FAILURE() << nick << " not settled: " << (settled ? settled->describe() : std::string("no answer"))
                      << "\n" << net.logs();
        return figures;
      }
      ++figures.kept_one;
    } else {
      // Nobody holds it: a new login on the first server at once.
      bool refused = false;
      auto fresh = log_in_once_free(*net.first, nick, wait, refused, net.logs);
      if (!fresh) return figures;
      if (refused) ++figures.refused_at_once;
      std::vector<NameClient> holder{{fresh.get(), net.first_at}};
      const auto shown = settled_name_view(net.observers, holder, nick, settle);
      if (!shown || !shown->agreed(holder) || !shown->logged_in[0]) {
        ADD_FAILURE() << "the login of " << nick << " after the two at once was not kept: "
                      << (shown ? shown->describe() : std::string("a whois went unanswered")) << "\n" << net.logs();
        return figures;
      }
      // The message travels behind whatever the second server sent for the name before it.
      const std::string text = "after-twins-" + std::to_string(round);
      EXPECT_TRUE(net.sender->send(205, nick + " " + text));
      std::string ended_with;
      if (!reads_before_any_end(*fresh, net.sender_name + " " + text, wait, ended_with)) {
        ADD_FAILURE() << "the login of " << nick << " after the two at once "
                      << (ended_with.empty() ? "never read the message" : "was ended: \"" + ended_with + "\"")
                      << "\n" << net.logs();
        return figures;
      }
    }
    one.reset();
    other.reset();
    for (auto* observer : net.observers) {
      if (!whois_not_online_until(*observer, nick, wait)) {
        ADD_FAILURE() << nick << " still online after its clients closed\n" << net.logs();
        return figures;
      }
    }
  }
  std::printf("login after twin logins: %d rounds, %d kept one of the two, %d new logins first refused\n",
              figures.rounds, figures.kept_one, figures.refused_at_once);
  return figures;
}

}  // namespace korvane::test_helpers
