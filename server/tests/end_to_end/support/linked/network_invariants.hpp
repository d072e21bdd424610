#pragma once
// What the network checker asks each server to see whether it agrees with the others: the
// members of a channel (830) and the network's totals (214), each asked again until the answer
// is the one expected, within a bound; the last answer is handed back for a failure.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clients/loopback_client.hpp"

namespace korvane::test_helpers {

// The last word of a message's payload: the token the checker wrote into it.
inline std::string token_of(const LoopbackFrame& frame) {
  const auto space = frame.payload.rfind(' ');
  return space == std::string::npos ? std::string() : frame.payload.substr(space + 1);
}

struct AgreementAnswer {
  bool agrees = false;
  std::string last;  // what the server answered last
};

// The members the server lists for `channel` (825 rows up to the 830 that ends them), asked
// again until they are `expected`.
inline AgreementAnswer channel_members_until(LoopbackFrameConnection& client, const std::string& channel,
                                             const std::set<std::string>& expected,
                                             std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
  AgreementAnswer answer;
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (!client.send(830, channel)) return answer;
    const auto frames = client.frames_until(830, std::min<Clock::duration>(std::chrono::seconds(5), deadline - Clock::now()));
    if (!frames) continue;
    std::set<std::string> members;
    answer.last.clear();
    for (const auto& frame : *frames) {
      if (frame.type != 825) continue;
      std::istringstream fields(frame.payload);
      std::string listed_channel;
      std::string member;
      fields >> listed_channel >> member;
      members.insert(member);
      answer.last += member + " ";
    }
    if (members == expected) {
      answer.agrees = true;
      return answer;
    }
  }
  return answer;
}

// The network's user and file counts in the server's statistics (214: users, files and size),
// asked again until the users are `users` and, when `files` is given, the files are `files`.
inline AgreementAnswer network_totals_until(LoopbackFrameConnection& client, std::int64_t users,
                                            std::optional<std::int64_t> files,
                                            std::chrono::steady_clock::duration limit) {
  using Clock = std::chrono::steady_clock;
  AgreementAnswer answer;
  for (const auto deadline = Clock::now() + limit; Clock::now() < deadline;) {
    if (!client.send(214, "")) return answer;
    const auto stats = client.next_matching([](const LoopbackFrame& f) { return f.type == 214; },
                                            std::min<Clock::duration>(std::chrono::seconds(5), deadline - Clock::now()));
    if (!stats) continue;
    answer.last = stats->payload;
    std::istringstream fields(stats->payload);
    std::vector<std::int64_t> numbers;
    for (std::int64_t number = 0; numbers.size() < 2 && fields >> number;) numbers.push_back(number);
    if (numbers.size() == 2 && numbers[0] == users && (!files || numbers[1] == *files)) {
      answer.agrees = true;
      return answer;
    }
    // Between two asks, the next frame the server sends or a tenth of a second.
    (void)client.next(std::chrono::milliseconds(100));
  }
  return answer;
}

}  // namespace korvane::test_helpers
