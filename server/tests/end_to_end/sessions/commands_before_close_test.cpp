// Bursts of commands a client sends in one write and then closes behind (at once, or only its
// sending side while it goes on reading): every command is carried out whichever wait of the
// session reads the close, on a quiet server and on one whose processors are busy. The client is
// logged in first, or its login leads the burst in the same write (fresh clients, many at once,
// so that their logins wait for one another): the login is completed, and a client that only
// half-closed reads its answer.
//
// KORVANE_CLOSE_BURSTS (bursts of each kind, default 3) and KORVANE_CLOSE_BURSTS_AT_ONCE (senders
// at a time, default 3) make the table larger; the rows with the login in the burst run 10 and
// 100 senders at a time, at least that many bursts each. scripts/close_bursts.sh runs it against
// the release binary with 100 bursts, 10 at a time, and the lines "KORVANE_CLOSE_BURSTS ..."
// carry the loss counts.

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binary/processor_mask.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kShareAddType = 100;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kWriteType = 10502;

enum class Command : std::uint8_t { Share, Message, Write };

struct BurstKind {
  std::string name;
  std::vector<Command> commands;
};

std::vector<Command> repeated(std::vector<Command> pattern, std::size_t count) {
  std::vector<Command> commands;
  for (std::size_t i = 0; i < count; ++i) commands.push_back(pattern[i % pattern.size()]);
  return commands;
}

// What a fresh client sends behind its login in the same write.
std::vector<BurstKind> login_burst_kinds() {
  return {
      {"login-a-message", {Command::Message}},
      {"login-a-write", {Command::Write}},
      {"login-share-then-messages", [] {
         std::vector<Command> commands{Command::Share};
         for (int i = 0; i < 7; ++i) commands.push_back(Command::Message);
         return commands;
       }()},
  };
}

std::vector<BurstKind> burst_kinds() {
  return {
      {"share-then-messages", [] {
         std::vector<Command> commands{Command::Share};
         for (int i = 0; i < 7; ++i) commands.push_back(Command::Message);
         return commands;
       }()},
      {"shares-then-a-message", [] {
         std::vector<Command> commands(7, Command::Share);
         commands.push_back(Command::Message);
         return commands;
       }()},
      {"share-message-write", repeated({Command::Share, Command::Message, Command::Write}, 16)},
      {"writes", std::vector<Command>(8, Command::Write)},
  };
}

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// Threads that keep the server's processors busy while they live, each bound to one of them.
class BusyLoops {
 public:
  BusyLoops(const cpu_set_t& cpus, int count) {
    std::vector<int> ids;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &cpus)) ids.push_back(cpu);
    }
    for (int i = 0; i < count && !ids.empty(); ++i) {
      const int cpu = ids[static_cast<std::size_t>(i) % ids.size()];
      loops_.emplace_back([this, cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)::sched_setaffinity(0, sizeof one, &one);
        // Bounded in time whatever happens to the test.
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < give_up) {
        }
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& loop : loops_) loop.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// What one burst sent and, for a sender that only half-closed, what it was answered.
struct Burst {
  std::string sender;
  std::string box;  // the recipient of its writes
  std::size_t messages = 0;
  std::size_t writes = 0;
  std::size_t stored_answers = 0;
  bool login_answered = true;  // a half-closed sender whose login led the burst read its answer
  bool closed_by_server = true;
};

// What was lost over the bursts of one kind, close and load.
struct Losses {
  std::size_t messages_sent = 0;
  std::size_t messages_lost = 0;
  std::size_t writes_sent = 0;
  std::size_t writes_lost = 0;
  std::size_t answers_lost = 0;  // "Message stored." a half-closed sender did not read
  std::size_t logins_unanswered = 0;  // half-closed senders whose login in the burst got no answer
  std::size_t bursts_with_loss = 0;
};

// One row of the table: the burst kinds, how the sender logs in, how many senders at a time.
struct BurstRow {
  std::vector<BurstKind> kinds;
  bool login_in_burst = false;
  std::size_t at_once = 0;
  std::size_t bursts = 0;
};

class CommandsBeforeCloseEndToEnd : public LoopbackServerTest {
 protected:
  static constexpr const char* kReceiver = "closerx";

  // The burst's frames in one write: messages to the receiver, writes to the burst's own box,
  // shares of files of its own; each numbered by its place.
  static std::vector<std::pair<std::uint16_t, std::string>> burst_frames(const BurstKind& kind, Burst& burst) {
    std::vector<std::pair<std::uint16_t, std::string>> frames;
    for (std::size_t i = 0; i < kind.commands.size(); ++i) {
      const std::string number = std::to_string(i);
      switch (kind.commands[i]) {
        case Command::Share:
          frames.emplace_back(kShareAddType, "\"C:\\music\\" + burst.sender + " " + number +
                                                 ".mp3\" 0123456789abcdef 5000000 128 44100 200");
          break;
        case Command::Message:
          frames.emplace_back(kPrivateMessageType, std::string(kReceiver) + " " + burst.sender + " " + number);
          ++burst.messages;
          break;
        case Command::Write:
          frames.emplace_back(kWriteType, burst.box + " " + burst.sender + " " + number);
          ++burst.writes;
          break;
      }
    }
    return frames;
  }

  // Logs the sender in and sends the burst, or sends its login and the burst in one write; then
  // closes: at once, or its sending side only, reading what it is answered until the server
  // closes.
  void run_burst(const BurstKind& kind, Burst& burst, bool half_close, bool login_in_burst) {
    auto client = std::make_unique<LoopbackFrameConnection>(port);
    auto frames = burst_frames(kind, burst);
    if (login_in_burst) {
      frames.insert(frames.begin(), {2, client_login_payload(burst.sender)});
    } else {
      if (!client->send(2, client_login_payload(burst.sender))) return;
      const auto ack = client->next(login_answer_bound());
      if (!ack || ack->type != 3) return;
    }
    if (!client->send_together(frames)) return;
    if (!half_close) {
      client->close();
      return;
    }
    client->shut_down_sending();
    burst.closed_by_server = false;
    burst.login_answered = !login_in_burst;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (auto frame = client->next(deadline - std::chrono::steady_clock::now())) {
      if (frame->type == 3) burst.login_answered = true;
      if (frame->type == kPrivateMessageType && frame->payload == "MsgServ Message stored.") ++burst.stored_answers;
    }
    burst.closed_by_server = std::chrono::steady_clock::now() < deadline;
  }

  // The texts numbered `sender number` that reach `reader` as private messages, until `wanted`
  // arrived or none comes within the bound.
  static std::map<std::string, std::set<std::string>> collect(LoopbackFrameConnection& reader, std::size_t wanted,
                                                              std::chrono::steady_clock::duration bound) {
    std::map<std::string, std::set<std::string>> got;
    std::size_t count = 0;
    while (count < wanted) {
      const auto frame = reader.next_matching([](const LoopbackFrame& f) { return f.type == kPrivateMessageType; }, bound);
      if (!frame) break;
      const auto last = frame->payload.rfind(' ');
      const auto before = frame->payload.rfind(' ', last == 0 ? 0 : last - 1);
      if (last == std::string::npos || before == std::string::npos) continue;
      const std::string sender = frame->payload.substr(before + 1, last - before - 1);
      if (got[sender].insert(frame->payload.substr(last + 1)).second) ++count;
    }
    return got;
  }

  // Runs `bursts` bursts of the kind, `at_once` senders at a time, and counts what was lost.
  Losses run_kind(const BurstKind& kind, bool half_close, bool login_in_burst, const std::string& label,
                  std::size_t bursts, std::size_t at_once, LoopbackFrameConnection& receiver,
                  LoopbackFrameConnection& watcher) {
    Losses losses;
    for (std::size_t first = 0; first < bursts; first += at_once) {
      std::vector<Burst> round;
      for (std::size_t j = first; j < std::min(bursts, first + at_once); ++j) {
        round.push_back(Burst{label + "s" + std::to_string(j), label + "b" + std::to_string(j)});
      }
      {
        // All senders of a round fire in the same instant.
        std::vector<std::jthread> senders;
        for (auto& burst : round) {
          senders.emplace_back(
              [this, &kind, &burst, half_close, login_in_burst] { run_burst(kind, burst, half_close, login_in_burst); });
        }
      }
      std::size_t messages = 0;
      for (const auto& burst : round) {
        // Once whois shows the sender gone, its session has ended, and with it every command.
        EXPECT_TRUE(whois_not_online_until(watcher, burst.sender, 20s)) << burst.sender;
        messages += burst.messages;
      }
      const auto delivered = collect(receiver, messages, 5s);
      const auto missing = [](std::size_t sent, std::size_t arrived) { return sent - std::min(sent, arrived); };
      for (const auto& burst : round) {
        const auto it = delivered.find(burst.sender);
        const std::size_t messages_lost = missing(burst.messages, it == delivered.end() ? 0 : it->second.size());
        std::size_t writes_lost = 0;
        if (burst.writes > 0) {
          // The box's login delivers what MsgServ kept for it.
          auto box = log_in(burst.box);
          writes_lost = missing(burst.writes, box ? collect(*box, burst.writes, 5s)[burst.sender].size() : 0);
        }
        losses.messages_sent += burst.messages;
        losses.messages_lost += messages_lost;
        losses.writes_sent += burst.writes;
        losses.writes_lost += writes_lost;
        const std::size_t lost = messages_lost + writes_lost;
        if (half_close) {
          EXPECT_TRUE(burst.closed_by_server) << burst.sender;
          losses.answers_lost += missing(burst.writes, burst.stored_answers);
          if (!burst.login_answered) ++losses.logins_unanswered;
        }
        if (lost > 0) ++losses.bursts_with_loss;
      }
    }
    return losses;
  }
};

TEST_F(CommandsBeforeCloseEndToEnd, EveryCommandSentBeforeTheCloseIsCarriedOut) {
  // The server on two processors (fewer when the test has fewer), the busy loops on the same.
  const cpu_set_t all = usable_processors();
  const cpu_set_t two = first_processors(all, 2);
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  prepare([](open_nap_settings::OpenNapSettings& settings) {
    admit_login_bursts(settings);
    settings.enable_msgserv = true;
    settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
  });
  serve();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  ASSERT_FALSE(HasFatalFailure());

  auto receiver = log_in(kReceiver);
  auto watcher = log_in("closewatch");
  ASSERT_FALSE(HasFailure());
  const std::size_t bursts = env_count("KORVANE_CLOSE_BURSTS", 3);
  const std::size_t at_once = env_count("KORVANE_CLOSE_BURSTS_AT_ONCE", 3);
  const BurstRow rows[] = {
      {burst_kinds(), false, at_once, bursts},
      {login_burst_kinds(), true, 10, std::max<std::size_t>(bursts, 10)},
      {login_burst_kinds(), true, 100, std::max<std::size_t>(bursts, 100)},
  };
  int cell = 0;
  for (const auto& row : rows) {
    for (const bool busy : {false, true}) {
      for (const bool half_close : {false, true}) {
        for (const auto& kind : row.kinds) {
          const std::string label = "c" + std::to_string(cell++);
          SCOPED_TRACE(kind.name + (half_close ? " half-closed" : " closed") + (busy ? " busy" : " quiet") + ", " +
                       std::to_string(row.at_once) + " at a time");
          std::optional<BusyLoops> loops;
          if (busy) loops.emplace(two, 4);
          const Losses losses =
              run_kind(kind, half_close, row.login_in_burst, label, row.bursts, row.at_once, *receiver, *watcher);
          loops.reset();
          std::printf("KORVANE_CLOSE_BURSTS kind=%s close=%s load=%s at_once=%zu bursts=%zu bursts_with_loss=%zu "
                      "messages=%zu messages_lost=%zu writes=%zu writes_lost=%zu answers_lost=%zu "
                      "logins_unanswered=%zu\n",
                      kind.name.c_str(), half_close ? "half" : "full", busy ? "busy" : "quiet", row.at_once,
                      row.bursts, losses.bursts_with_loss, losses.messages_sent, losses.messages_lost,
                      losses.writes_sent, losses.writes_lost, losses.answers_lost, losses.logins_unanswered);
          std::fflush(stdout);
          EXPECT_EQ(losses.messages_lost, 0u);
          EXPECT_EQ(losses.writes_lost, 0u);
          EXPECT_EQ(losses.answers_lost, 0u);
          EXPECT_EQ(losses.logins_unanswered, 0u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvane::test_helpers
