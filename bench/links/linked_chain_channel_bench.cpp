// One channel message to many members across a chain of three real servers on loopback (A dials
// B, B dials C): the sender on A says a line (402) in a channel whose members are split over A,
// B and C, and the time runs from the send until every other member has read it (403). The
// reference, in the same run, is the same line in a channel of as many members all on A. The two
// channels take turns, the first of a pair moving on by one every round, so that a change of the
// machine's load falls on both; median and 90th percentile of each, the spread channel's median
// as a ratio to the reference (goal: at most 1.5), and the three servers' processor time a line.
//
// The members read on reader threads of their own, each over a group of members in turn; both
// channels are read by the same number of threads over groups of the same size.
//
// Not a Google Benchmark: it drives sockets and prints its own figures.
//
//   korvane_linked_chain_channel_bench [rounds, 200] [members, 1000] [reader threads, 40]

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linked_chain_servers.hpp"
#include "state/channels/store/channel_store.hpp"

namespace {

using namespace korvane;
using namespace korvane::test_helpers;
using namespace korvane::bench_support;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kPublicType = 402;
constexpr std::uint16_t kPublicDeliveredType = 403;
constexpr std::uint16_t kJoinListEndType = 409;
constexpr auto kJoinLimit = std::chrono::seconds(60);
constexpr auto kLineLimit = std::chrono::seconds(30);

using Connection = LoopbackFrameConnection;

// A channel, its sender and the other members, read in groups by reader threads that wait for
// the round's line.
class TimedChannel {
 public:
  TimedChannel(const char* what, std::string name) : what_(what), name_(std::move(name)) {}
  TimedChannel(const TimedChannel&) = delete;
  TimedChannel& operator=(const TimedChannel&) = delete;
  ~TimedChannel() { stop_readers(); }

  const char* what() const { return what_; }

  // Logs in and joins one member at the server; the first one is the sender. False with a line
  // when it did not.
  bool add_member(const ChainServer& at, const std::string& nick) {
    auto member = log_in(at, nick);
    if (!member || !member->send(kJoinType, name_) ||
        !member->next_matching([](const LoopbackFrame& f) { return f.type == kJoinListEndType; }, kJoinLimit)) {
      return std::fprintf(stderr, "%s: %s did not join %s\n", what_, nick.c_str(), name_.c_str()), false;
    }
    if (!sender_) {
      sender_ = std::move(member);
    } else {
      members_.push_back(std::move(member));
    }
    return true;
  }

  void start_readers(std::size_t threads) {
    const std::size_t count = std::max<std::size_t>(1, std::min(threads, members_.size()));
    for (std::size_t t = 0; t < count; ++t) {
      readers_.emplace_back([this, t, count] { read_rounds(t, count); });
    }
  }

  // The line of the round said and read by every other member: the microseconds, or none when
  // a member did not read it within the limit.
  std::optional<double> say(std::size_t round) {
    const std::string text = "line " + std::to_string(round) + " to every member of the channel";
    {
      std::lock_guard lock(mutex_);
      line_ = text;
      finished_ = 0;
      failed_ = false;
      ++round_;
    }
    const auto start = LoadClock::now();
    wake_.notify_all();
    if (!sender_->send(kPublicType, name_ + " " + text)) return std::nullopt;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == readers_.size(); });
    if (failed_) return std::nullopt;
    return micros_since(start);
  }

  // The sender's own copy, kept from piling up.
  void drain_sender() {
    while (sender_->next(std::chrono::milliseconds(0))) {
    }
  }

  std::vector<double> times;
  std::array<double, 3> cpu{};  // microseconds of A, B and C over the timed lines

 private:
  void read_rounds(std::size_t index, std::size_t threads) {
    std::size_t seen = 0;
    for (;;) {
      std::string text;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
        if (stopping_) return;
        seen = round_;
        text = line_;
      }
      bool all = true;
      for (std::size_t m = index; m < members_.size() && all; m += threads) {
        all = members_[m]
                  ->next_matching(
                      [&](const LoopbackFrame& f) { return f.type == kPublicDeliveredType && f.payload.ends_with(text); },
                      kLineLimit)
                  .has_value();
        if (!all) std::fprintf(stderr, "%s: member %zu (of the %zu after the sender) did not read \"%s\"\n", what_, m + 1,
                               members_.size(), text.c_str());
      }
      {
        std::lock_guard lock(mutex_);
        if (!all) failed_ = true;
        ++finished_;
      }
      done_.notify_all();
    }
  }

  void stop_readers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& reader : readers_) reader.join();
    readers_.clear();
  }

  const char* what_;
  std::string name_;
  std::unique_ptr<Connection> sender_;
  std::vector<std::unique_ptr<Connection>> members_;
  std::vector<std::thread> readers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::string line_;
  std::size_t round_ = 0;
  std::size_t finished_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
};

bool run_one(TimedChannel& channel, std::size_t round, const std::vector<ChainServer*>& servers) {
  std::array<double, 3> before{};
  for (std::size_t i = 0; i < 3; ++i) before[i] = server_run_micros(servers[i]->server.pid);
  const std::optional<double> took = channel.say(round);
  for (std::size_t i = 0; i < 3; ++i) channel.cpu[i] += server_run_micros(servers[i]->server.pid) - before[i];
  channel.drain_sender();
  if (!took) return std::fprintf(stderr, "%s: a member did not read line %zu\n", channel.what(), round), false;
  channel.times.push_back(*took);
  return true;
}

void print_channel(const TimedChannel& channel, const TimedChannel& reference) {
  const double count = static_cast<double>(channel.times.size());
  const double median = percentile(channel.times, 0.5);
  const double reference_median = percentile(reference.times, 0.5);
  std::printf("%s: to the last delivery median %.0f us (p90 %.0f); as a ratio to the channel on A: %.2f; server "
              "processor time a line: A %.0f us, B %.0f us, C %.0f us\n",
              channel.what(), median, percentile(channel.times, 0.9),
              reference_median > 0 ? median / reference_median : 0.0, channel.cpu[0] / count, channel.cpu[1] / count,
              channel.cpu[2] / count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = count_argument(argc, argv, 1, 200);
  const std::size_t members = std::max<std::size_t>(3, count_argument(argc, argv, 2, 1000));
  const std::size_t reader_threads = count_argument(argc, argv, 3, 40);

  LinkedChain chain;
  chain.settings = [](open_nap_settings::OpenNapSettings& settings) {
    settings.chat_flood_enabled = false;  // the sender's lines are the load
  };
  // Both channels registered on the three servers, with room for every member.
  chain.every_rows = [members](const db::MainDatabase& database) {
    const auto current = channel::load_registered_channels(database);
    if (!current) return false;
    std::vector<channel::RegisteredChannel> channels;
    for (const char* name : {"#spread", "#local"}) {
      auto made = channel::new_registered_channel(name, "bench", false, 1,
                                                  static_cast<std::uint16_t>(std::min<std::size_t>(members + 10, 65535)));
      if (!made) return false;
      channels.push_back(std::move(*made));
    }
    return channel::replace_registered_channels(database, current->revision, channels).has_value();
  };
  if (!chain.form()) return 1;

  TimedChannel spread{"the channel over A, B and C", "#spread"};
  TimedChannel local{"the channel on A", "#local"};
  const std::array<ChainServer*, 3> homes{&chain.a, &chain.b, &chain.c};
  const auto joined_start = LoadClock::now();
  for (std::size_t m = 0; m < members; ++m) {
    // The sender first, on A; then the members in turn on A, B and C.
    if (!spread.add_member(*homes[m % 3], "spread" + std::to_string(m))) return 1;
    if (!local.add_member(chain.a, "local" + std::to_string(m))) return 1;
  }
  std::printf("%zu members joined each channel in %.1f s\n", members,
              std::chrono::duration<double>(LoadClock::now() - joined_start).count());
  spread.start_readers(reader_threads);
  local.start_readers(reader_threads);
  // One untimed line each: every member's join notices are read past and the links are warm.
  if (!spread.say(0) || !local.say(0)) return std::fprintf(stderr, "the first line did not reach every member\n"), 1;
  spread.drain_sender();
  local.drain_sender();

  std::array<TimedChannel*, 2> channels{&local, &spread};
  for (std::size_t round = 1; round <= rounds; ++round) {
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (!run_one(*channels[(round + i) % channels.size()], round, chain.all)) return 1;
    }
  }
  print_channel(local, local);
  print_channel(spread, local);
  return 0;
}
