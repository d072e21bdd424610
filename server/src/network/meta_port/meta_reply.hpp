#pragma once
// The meta port's answer: which server a client is pointed to (a linked server only when it has
// strictly more room than this one) and the reply line. Pure; any code may call these.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::meta_port {

// One linked server that the answer may point to.
struct RedirectCandidate {
  std::string host_name;
  std::uint64_t current = 0;  // users online there
  std::uint64_t limit = 0;    // user limit there
  std::uint16_t port = 0;     // client port to advertise
  std::array<bool, 4> eligible{};  // all four must hold
  bool excluded = false;
};

// This server's users online and user limit.
struct LocalLoad {
  std::uint64_t current = 0;
  std::uint64_t limit = 0;
};

// The eligible candidate whose free room (limit minus current, never below 0) is greater than 0
// and greater than this server's and every earlier candidate's; none when no candidate has more
// room than this server.
std::optional<std::size_t> choose_redirect_candidate(std::span<const RedirectCandidate> candidates, LocalLoad own);

// "a.b.c.d:port" and a carriage return.
std::string format_meta_reply(const std::array<std::uint8_t, 4>& address, std::uint16_t port);

}  // namespace korvane::meta_port
