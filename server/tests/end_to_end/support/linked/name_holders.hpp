#pragma once
// Who holds one nickname across linked servers, as each server's operator reads it with whois,
// checked against the clients that logged in under it: the servers agree when every one of them
// says the name is not online and every such client has been ended, or when exactly one client
// is still logged in, its own server answers for it as a local user and every other one as a
// remote user.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"

namespace korvane::test_helpers {

// One server's answer for the name.
struct NameSeen {
  bool online = false;
  bool remote = false;
  bool operator==(const NameSeen&) const = default;
};

// A client logged in under the name, and the index of its server in the list of observers.
struct NameClient {
  LoopbackFrameConnection* connection = nullptr;
  std::size_t server = 0;
  bool ended = false;
};

struct NameView {
  std::vector<NameSeen> seen;
  std::vector<bool> logged_in;  // per client
  bool operator==(const NameView&) const = default;

  bool agreed(const std::vector<NameClient>& clients) const {
    std::optional<std::size_t> holder;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (!logged_in[i]) continue;
      if (holder) return false;
      holder = clients[i].server;
    }
    for (std::size_t s = 0; s < seen.size(); ++s) {
      const NameSeen expected = holder ? NameSeen{true, s != *holder} : NameSeen{};
      if (seen[s] != expected) return false;
    }
    return true;
  }

  std::string describe() const {
    std::string text;
    for (std::size_t s = 0; s < seen.size(); ++s) {
      text += "server " + std::to_string(s) + (seen[s].online ? (seen[s].remote ? " remote" : " local") : " offline") +
              "; ";
    }
    for (std::size_t i = 0; i < logged_in.size(); ++i) {
      text += "client " + std::to_string(i) + (logged_in[i] ? " logged in; " : " ended; ");
    }
    return text;
  }
};

// The server's answer for `nick` through one of its clients; none when it gives none in time.
inline std::optional<NameSeen> name_seen_from(LoopbackFrameConnection& client, const std::string& nick) {
  if (!client.send(603, nick)) return std::nullopt;
  const auto answer = client.next_matching(
      [&](const LoopbackFrame& f) {
        return ((f.type == 604 || f.type == 605) && f.payload.starts_with(nick + " ")) ||
               (f.type == 404 && f.payload.find(nick) != std::string::npos);
      },
      std::chrono::seconds(5));
  if (!answer) return std::nullopt;
  if (answer->type != 604) return NameSeen{};
  return NameSeen{true, answer->payload.find("\"Remote\"") != std::string::npos};
}

// The view once the servers agree, the same agreement read twice in a row (a view caught between
// two steps of the network's healing does not count), or the last view read when they do not
// agree within the limit; none when a server stops answering.
inline std::optional<NameView> settled_name_view(const std::vector<LoopbackFrameConnection*>& observers,
                                                 std::vector<NameClient>& clients, const std::string& nick,
                                                 std::chrono::steady_clock::duration limit) {
  std::optional<NameView> last;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    NameView now;
    for (auto& client : clients) {
      client.ended = client.ended || client.connection->closed_within(std::chrono::milliseconds(50));
      now.logged_in.push_back(!client.ended);
    }
    for (auto* observer : observers) {
      const auto seen = name_seen_from(*observer, nick);
      if (!seen) return std::nullopt;
      now.seen.push_back(*seen);
    }
    if (now.agreed(clients) && last && *last == now) return now;
    last = now;
  }
  return last;
}

// A private message from `sender` (logged in as `sender_name`) to the name: the client still
// logged in under it reads it, or, with none, the sender's server says in words that the name is
// not online.
inline void expect_message_reaches_holder(LoopbackFrameConnection& sender, const std::string& sender_name,
                                          const std::vector<NameClient>& clients, const NameView& view,
                                          const std::string& nick, const std::string& text,
                                          std::chrono::steady_clock::duration limit) {
  ASSERT_TRUE(sender.send(205, nick + " " + text));
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (!view.logged_in[i]) continue;
    const std::string expected = sender_name + " " + text;
    const auto heard = clients[i].connection->next_matching(
        [&](const LoopbackFrame& f) { return f.type == 205 && f.payload == expected; }, limit);
    EXPECT_TRUE(heard) << "the holder did not read it; " << view.describe();
    return;
  }
  const auto refused = sender.next_matching(
      [&](const LoopbackFrame& f) { return f.type == 404 && f.payload.starts_with("user " + nick); }, limit);
  ASSERT_TRUE(refused) << "no refusal; " << view.describe();
  EXPECT_EQ(refused->payload, "user " + nick + " is not online");
}

// The servers of `observers` settle within `settle` on one answer for the name, checked against
// the clients logged in under it, and a message from `sender` reaches the holder or is refused
// in words. `logs` tells what the servers wrote, for a failure.
inline void expect_one_answer_for_name(const std::vector<LoopbackFrameConnection*>& observers,
                                       std::vector<NameClient>& clients, const std::string& nick,
                                       LoopbackFrameConnection& sender, const std::string& sender_name,
                                       std::chrono::steady_clock::duration settle,
                                       std::chrono::steady_clock::duration limit,
                                       const std::function<std::string()>& logs) {
  const auto settled = settled_name_view(observers, clients, nick, settle);
  ASSERT_TRUE(settled) << "a whois went unanswered\n" << logs();
  ASSERT_TRUE(settled->agreed(clients)) << settled->describe() << "\n" << logs();
  ASSERT_NO_FATAL_FAILURE(expect_message_reaches_holder(sender, sender_name, clients, *settled, nick,
                                                        "hello from " + sender_name, limit))
      << logs();
}

}  // namespace korvane::test_helpers
