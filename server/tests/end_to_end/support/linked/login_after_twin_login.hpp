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

// Whether every server lists the name offline within the bound, once its clients have closed;
// the failure reported.
inline bool offline_everywhere(const TwinLoginNetwork& net, const std::string& nick,
                               std::chrono::steady_clock::duration bound) {
  for (auto* observer : net.observers) {
    if (!whois_not_online_until(*observer, nick, bound)) {
      ADD_FAILURE() << nick << " still online after its clients closed\n" << net.logs();
      return false;
    }
  }
  return true;
}

// The two clients of one round's twin logins.
struct TwinLogins {
  std::unique_ptr<LoopbackFrameConnection> one;    // on the first server
  std::unique_ptr<LoopbackFrameConnection> other;  // on the second

  // Whether both were ended (the usual outcome) rather than one kept, within the bound: once one
  // has closed, the other is given a moment more before the servers' answers decide.
  bool both_ended(std::chrono::steady_clock::duration bound) {
    bool one_closed = false;
    bool other_closed = false;
    auto until = std::chrono::steady_clock::now() + bound;
    bool moment_given = false;
    while (!(one_closed && other_closed) && std::chrono::steady_clock::now() < until) {
      one_closed = one_closed || one->closed_within(std::chrono::milliseconds(10));
      other_closed = other_closed || other->closed_within(std::chrono::milliseconds(10));
      if ((one_closed || other_closed) && !moment_given) {
        until = std::chrono::steady_clock::now() + answer_bound(std::chrono::seconds(2));
        moment_given = true;
      }
    }
    return one_closed && other_closed;
  }
};

// The name's logins on the two servers in the same instant (which leaves first changes from
// round to round), both answered.
inline TwinLogins twin_logins_at_once(const TwinLoginNetwork& net, const std::string& nick, int round) {
  TwinLogins twins{std::make_unique<LoopbackFrameConnection>(net.first->ip, net.first->port()),
                   std::make_unique<LoopbackFrameConnection>(net.second->ip, net.second->port())};
  auto& leaves_first = round % 2 == 0 ? twins.one : twins.other;
  auto& leaves_second = round % 2 == 0 ? twins.other : twins.one;
  EXPECT_TRUE(leaves_first->send(2, client_login_payload(nick)));
  EXPECT_TRUE(leaves_second->send(2, client_login_payload(nick)));
  (void)login_answer(*twins.one, login_answer_bound());
  (void)login_answer(*twins.other, login_answer_bound());
  return twins;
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
    TwinLogins twins = twin_logins_at_once(net, nick, round);
    const bool both_ended = twins.both_ended(settle);
    ++figures.rounds;
    if (!both_ended) {
      std::vector<NameClient> pair{{twins.one.get(), net.first_at}, {twins.other.get(), net.second_at}};
      const auto settled = settled_name_view(net.observers, pair, nick, settle);
      if (!settled || !settled->agreed(pair)) {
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
    twins = {};
    if (!offline_everywhere(net, nick, wait)) return figures;
  }
  std::printf("login after twin logins: %d rounds, %d kept one of the two, %d new logins first refused\n",
              figures.rounds, figures.kept_one, figures.refused_at_once);
  return figures;
}


// What a login read until it was ended, or until the bound: the texts of its error frames (type 0
// and 404), and whether the server closed it.
struct LoginFate {
  bool closed = false;
  std::vector<std::string> told;
};

// Frames of `holder` until `expected` arrives (none expected: until the bound), or until the
// server closes it; what it was told on the way is kept.
inline LoginFate follow_login(LoopbackFrameConnection& holder, const std::string& expected,
                              std::chrono::steady_clock::duration bound, bool& read_expected) {
  LoginFate fate;
  read_expected = false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto frame = holder.next(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!frame) {
      fate.closed = holder.ended();
      return fate;
    }
    if (frame->type == 0 || frame->type == 404) fate.told.push_back(frame->payload);
    if (!expected.empty() && frame->type == 205 && frame->payload == expected) {
      read_expected = true;
      return fate;
    }
  }
  return fate;
}

// What each observer's server answers for the name now, for a failure's message.
inline std::string name_views(const std::vector<LoopbackFrameConnection*>& observers, const std::string& nick) {
  std::string text;
  for (std::size_t s = 0; s < observers.size(); ++s) {
    const auto seen = name_seen_from(*observers[s], nick);
    text += "server " + std::to_string(s) +
            (!seen ? " no answer" : seen->online ? (seen->remote ? " remote" : " local") : " offline") + "; ";
  }
  return text;
}

// Whether every observer's server shows the name held by `holder` on the server at `holder_at`
// (its local user there, a remote user everywhere else), twice in a row, within the bound; false
// as soon as the server closes the holder, whose error frames are kept in `fate`.
inline bool servers_show_holder(const std::vector<LoopbackFrameConnection*>& observers, const std::string& nick,
                                LoopbackFrameConnection& holder, std::size_t holder_at,
                                std::chrono::steady_clock::duration bound, LoginFate& fate) {
  int agreeing = 0;
  for (const auto until = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < until;) {
    bool read = false;
    const LoginFate now = follow_login(holder, "", std::chrono::milliseconds(20), read);
    fate.told.insert(fate.told.end(), now.told.begin(), now.told.end());
    if (now.closed) {
      fate.closed = true;
      return false;
    }
    bool agreed = true;
    for (std::size_t s = 0; s < observers.size() && agreed; ++s) {
      const auto seen = name_seen_from(*observers[s], nick);
      agreed = seen && seen->online && seen->remote == (s != holder_at);
    }
    agreeing = agreed ? agreeing + 1 : 0;
    if (agreeing == 2) return true;
  }
  return false;
}

struct ThirdLoginFigures {
  int rounds = 0;
  int kept_one = 0;         // the collision kept one of the two: the third is refused throughout
  int refused_at_once = 0;  // third logins first refused as a duplicate, then admitted
  int ended_told = 0;       // third logins admitted before the first twin's record reached them, then ended in words
};

// Rounds of the twin logins on `net.first` and `net.second` and, as soon as both are answered, a
// login of the name on `third` (its place among the observers `third_at`). The third login is
// answered; a refusal is only a duplicate's, and it is asked again until admitted once the twins
// are gone. Once admitted it is kept: every server shows it, no removal of the twins ends it, and
// a message from the second server reaches it; where a twin's record reached its server only after
// it was admitted (a collision of its own), it is ended in words. Either way every server agrees
// in the end on who holds the name.
inline ThirdLoginFigures race_third_login_after_twin_logins(const TwinLoginNetwork& net, LinkedServer& third,
                                                            std::size_t third_at, const std::string& prefix,
                                                            int fallback) {
  ThirdLoginFigures figures;
  const auto settle = answer_bound(std::chrono::seconds(10));
  const auto wait = answer_bound(std::chrono::seconds(30));
  const int rounds = race_rounds(fallback);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string nick = prefix + std::to_string(round);
    auto fresh = std::make_unique<LoopbackFrameConnection>(third.ip, third.port());
    TwinLogins twins = twin_logins_at_once(net, nick, round);
    // 0 ms after the pair.
    EXPECT_TRUE(fresh->send(2, client_login_payload(nick)));
    const auto answer = login_answer(*fresh, login_answer_bound());
    ++figures.rounds;
    if (!answer) {
      ADD_FAILURE() << "the login of " << nick << " on " << third.ip << " right after the pair went unanswered\n"
                    << net.logs();
      return figures;
    }
    if (answer->type == 0 && answer->payload != kDuplicateLoginRefusal) {
      ADD_FAILURE() << "the login of " << nick << " on " << third.ip << " was refused with \"" << answer->payload
                    << "\"\n" << net.logs();
      return figures;
    }
    // The pair's fate first: both ended, or one kept.
    const bool both_ended = twins.both_ended(settle);
    std::unique_ptr<LoopbackFrameConnection> holder;
    if (answer->type == 3) {
      holder = std::move(fresh);
    } else if (both_ended) {
      fresh.reset();
      bool refused = false;
      holder = log_in_once_free(third, nick, wait, refused, net.logs);
      if (!holder) return figures;
      ++figures.refused_at_once;
    }
    if (!holder) {
      // A twin kept the name, and the third login was refused.
      ++figures.kept_one;
    } else if (LoginFate ended; !servers_show_holder(net.observers, nick, *holder, third_at, settle, ended)) {
      // Not shown as the holder: it was ended, as a user of the name that a twin's record met on
      // its server after its login (the twin kept, or both ended), and told why.
      if (!ended.closed || ended.told.empty()) {
        ADD_FAILURE() << "the login of " << nick << " on " << third.ip << " after the pair "
                      << (ended.closed ? "was ended without a word" : "is not shown as logged in") << "; "
                      << name_views(net.observers, nick) << "\n" << net.logs();
        return figures;
      }
      ++figures.ended_told;
    } else {
      // Kept: the message travels behind whatever the second server sent for the name before it,
      // and no removal of the pair ends the holder.
      const std::string text = "after-twins-" + std::to_string(round);
      EXPECT_TRUE(net.sender->send(205, nick + " " + text));
      bool read = false;
      const LoginFate fate = follow_login(*holder, net.sender_name + " " + text, wait, read);
      if (!read) {
        ADD_FAILURE() << "the login of " << nick << " on " << third.ip << " after the pair "
                      << (fate.closed ? "was ended" : "never read the message")
                      << (fate.told.empty() ? std::string() : ": \"" + fate.told.front() + "\"") << "; "
                      << name_views(net.observers, nick) << "\n" << net.logs();
        return figures;
      }
    }
    // Whoever holds the name in the end, the pair's kept twin or the third login or nobody, every
    // server says so.
    std::vector<NameClient> clients{{twins.one.get(), net.first_at}, {twins.other.get(), net.second_at}};
    if (holder) clients.push_back({holder.get(), third_at});
    const auto shown = settled_name_view(net.observers, clients, nick, settle);
    if (!shown || !shown->agreed(clients)) {
      ADD_FAILURE() << nick << " not settled: " << (shown ? shown->describe() : std::string("a whois went unanswered"))
                    << "\n" << net.logs();
      return figures;
    }
    holder.reset();
    fresh.reset();
    twins = {};
    if (!offline_everywhere(net, nick, wait)) return figures;
  }
  std::printf("third login after twin logins: %d rounds, %d kept one of the two, %d first refused, %d ended in words\n",
              figures.rounds, figures.kept_one, figures.refused_at_once, figures.ended_told);
  return figures;
}

}  // namespace korvane::test_helpers
