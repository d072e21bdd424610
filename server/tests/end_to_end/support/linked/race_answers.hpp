#pragma once
// What the tests of changes fired at once on linked servers read back from a server of a chain or
// of a pair (anything with an operator `observer`, an `ip` and a `port()`): a channel's topic as
// its list shows it, a login's answer, and what a registering operator is told first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::test_helpers {

// The channel's topic as the server's channel list (617, its entries 618) shows it to the
// observer; none when it lists no such channel.
template <class Server>
std::optional<std::string> listed_topic(Server& server, std::string_view channel) {
  if (!server.observer->send(617, "")) return std::nullopt;
  const auto frames = server.observer->frames_until(617, std::chrono::seconds(10));
  if (!frames) return std::nullopt;
  for (const auto& frame : *frames) {
    if (frame.type != 618 || !frame.payload.starts_with(std::string(channel) + " ")) continue;
    const auto count_end = frame.payload.find(' ', channel.size() + 1);
    if (count_end == std::string::npos) return std::string();
    return frame.payload.substr(count_end + 1);
  }
  return std::nullopt;
}

// Whether a login with the password is answered `wanted` (3 or 0) within the limit, tried again
// while answered otherwise.
template <class Server>
bool login_answered_within(const Server& server, const std::string& nick, std::string_view password,
                           std::uint16_t wanted, std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    LoopbackFrameConnection client(server.ip, server.port());
    if (!client.send(2, client_login_payload(nick, password))) continue;
    const auto answer =
        client.next_matching([](const LoopbackFrame& f) { return f.type == 3 || f.type == 0; }, std::chrono::seconds(10));
    if (answer && answer->type == wanted) return true;
  }
  return false;
}

inline std::string registration_stored_notice(const std::string& nick) {
  return "registered an account for \"" + nick + "\"";
}
inline std::string registration_refused_notice(const std::string& nick) {
  return "The registration of \"" + nick + "\" made on this server was refused";
}

// The first notice the registering operator reads of the registration of `nick`: that it is
// stored, or that it was refused; none within the limit.
template <class Server>
std::optional<std::string> registration_told(Server& server, const std::string& nick, std::chrono::seconds limit) {
  const std::string stored = registration_stored_notice(nick);
  const std::string refused = registration_refused_notice(nick);
  const auto frame = server.observer->next_matching(
      [&](const LoopbackFrame& f) {
        return f.type == 404 &&
               (f.payload.find(stored) != std::string::npos || f.payload.find(refused) != std::string::npos);
      },
      limit);
  if (!frame) return std::nullopt;
  return frame->payload;
}

}  // namespace korvane::test_helpers
