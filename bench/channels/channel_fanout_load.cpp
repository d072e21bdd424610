// Channel texts through the real binary under load. A case is a number of channels, each of as
// many members, of whom the first few speak at once: each speaker's texts go out from a thread
// per channel that keeps at most kWindowPerSpeaker texts per speaker in flight (sent but not yet
// read by every member), and reader threads read every member's socket (epoll) and check that
// the member reads each speaker's texts whole and in order (a text carries its speaker, its
// number and its send time). Per case and round, with the order of the two swapped every round:
// - the server on every processor this program may use (its threads' affinity);
// - the reference: the same server, the same members, on one of those processors alone.
// For each: the deliveries (texts read by a member) a second, the 99th percentile of a
// delivery's time from the send to the member's read, the server's processor time per delivery
// (user and system, from /proc/<pid>/stat) and its processor use in % of one processor. The
// figures of several rounds are their medians.

#include "channel_fanout_load.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "load_bench_clients.hpp"
#include "load_bench_server.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/registered_channel.hpp"

namespace korvane::bench_support {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kJoin = 400, kPublic = 402, kPublicShown = 403,
                        kJoinListEnd = 409;
constexpr std::size_t kWindowPerSpeaker = 4;
constexpr std::size_t kReaders = 4;

struct Case {
  const char* name;
  std::size_t channels;
  std::size_t members;
  std::size_t speakers;
};
constexpr Case kCases[] = {
    {"100 members, 1 speaker", 1, 100, 1},
    {"100 members, 10 speakers", 1, 100, 10},
    {"1,000 members, 1 speaker", 1, 1000, 1},
    {"1,000 members, 10 speakers", 1, 1000, 10},
    {"4 channels at once, 500 members and 10 speakers each", 4, 500, 10},
};

std::int64_t now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::string channel_name(std::size_t c) { return "#fan" + std::to_string(c); }

// Calls on(type, payload) for every whole frame at the front of `buffer`, which keeps the rest.
template <class On>
void take_frames(std::string& buffer, On&& on) {
  std::size_t at = 0;
  while (buffer.size() - at >= 4) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data() + at);
    const std::size_t length = bytes[0] | (bytes[1] << 8);
    const std::uint16_t type = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    if (buffer.size() - at - 4 < length) break;
    on(type, std::string_view(buffer).substr(at + 4, length));
    at += 4 + length;
  }
  buffer.erase(0, at);
}

// One member's connection, with what it read but has not parsed, and the number of the next
// text it expects from each speaker of its channel.
struct Member {
  int fd = -1;
  std::size_t channel = 0;
  std::string buffer;
  std::vector<std::uint64_t> next_text;
  ~Member() {
    if (fd >= 0) ::close(fd);
  }
};

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd wait{fd, POLLOUT, 0};
      if (::poll(&wait, 1, 10'000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads (blocking, set-up only) until a frame of that type; false after 30 s or at the end.
bool read_until(Member& member, std::uint16_t wanted) {
  const auto deadline = Clock::now() + 30s;
  bool seen = false;
  char chunk[16384];
  while (!seen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd wait{member.fd, POLLIN, 0};
    if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t got = ::recv(member.fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    member.buffer.append(chunk, static_cast<std::size_t>(got));
    take_frames(member.buffer, [&](std::uint16_t type, std::string_view) { seen = seen || type == wanted; });
  }
  return true;
}

std::unique_ptr<Member> join_member(std::uint16_t port, const std::string& nick, std::size_t channel,
                                    std::size_t speakers) {
  auto member = std::make_unique<Member>();
  member->channel = channel;
  member->next_text.assign(speakers, 0);
  member->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (member->fd < 0 || ::connect(member->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !send_all(member->fd, test_helpers::le_frame(kLogin, nick + " pw 6699 \"bench-client 1.0\" 3")) ||
      !read_until(*member, kLoginAck) || !send_all(member->fd, test_helpers::le_frame(kJoin, channel_name(channel))) ||
      !read_until(*member, kJoinListEnd)) {
    return nullptr;
  }
  return member;
}

// The channels of the run, registered and open to every user, for up to 5,000 members.
bool seed_channels(const db::MainDatabase& database, std::size_t count) {
  const auto current = channel::load_registered_channels(database);
  if (!current) return false;
  std::vector<channel::RegisteredChannel> channels;
  for (std::size_t c = 0; c < count; ++c) {
    auto made = channel::new_registered_channel(channel_name(c), "fan-out", false, 0, 5000);
    if (!made) return false;
    channels.push_back(std::move(*made));
  }
  return channel::replace_registered_channels(database, current->revision, channels).has_value();
}

// Sets the affinity of every thread of the process.
bool pin_process(pid_t pid, const cpu_set_t& cpus) {
  std::error_code error;
  bool all = true;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const pid_t tid = static_cast<pid_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
    if (::sched_setaffinity(tid, sizeof cpus, &cpus) != 0 && errno != ESRCH) all = false;
  }
  return all && !error;
}

struct PhaseFigures {
  double rate = 0;
  double p99_ms = 0;
  double micros_per_delivery = 0;
  double cpu_percent = 0;
};

// One case: its server, members, readers and the senders of each phase.
class FanOutRun {
 public:
  explicit FanOutRun(const Case& c)
      : case_(c), latencies_(kReaders), delivered_(c.channels), sent_(c.channels), next_number_(c.channels) {
    for (auto& d : delivered_) d = 0;
    for (auto& s : sent_) s = 0;
    for (auto& numbers : next_number_) numbers.assign(c.speakers, 0);
  }

  bool start() {
    const std::size_t channels = case_.channels;
    if (!server_.start(
            "channel-fanout", [](open_nap_settings::OpenNapSettings& settings) { settings.chat_flood_enabled = false; },
            [channels](const db::MainDatabase& database) { return seed_channels(database, channels); })) {
      return false;
    }
    started_ = true;
    for (std::size_t c = 0; c < case_.channels; ++c) {
      for (std::size_t i = 0; i < case_.members; ++i) {
        const std::string nick = "c" + std::to_string(c) + (i < case_.speakers ? "s" : "m") + std::to_string(i);
        auto member = join_member(server_.port, nick, c, case_.speakers);
        if (!member) return std::fprintf(stderr, "%s did not log in and join\n", nick.c_str()), false;
        members_.push_back(std::move(member));
      }
    }
    for (std::size_t r = 0; r < kReaders; ++r) {
      const int poller = ::epoll_create1(EPOLL_CLOEXEC);
      if (poller < 0) return false;
      pollers_.push_back(poller);
    }
    for (std::size_t m = 0; m < members_.size(); ++m) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = members_[m].get();
      if (::epoll_ctl(pollers_[m % kReaders], EPOLL_CTL_ADD, members_[m]->fd, &event) != 0) return false;
    }
    for (std::size_t r = 0; r < kReaders; ++r) readers_.emplace_back([this, r] { read_loop(r); });
    return true;
  }

  // The figures of one phase, the server on `cpus`; none when a text went missing.
  std::optional<PhaseFigures> phase(const cpu_set_t& cpus, double seconds) {
    if (!pin_process(server_.pid, cpus)) return std::fprintf(stderr, "the server's threads could not be pinned\n"), std::nullopt;
    sending_ = true;
    std::vector<std::thread> senders;
    for (std::size_t c = 0; c < case_.channels; ++c) senders.emplace_back([this, c] { send_loop(c); });
    std::this_thread::sleep_for(500ms);
    for (auto& l : latencies_) {
      std::lock_guard hold{l.mutex};
      l.micros.clear();
    }
    const auto delivered_before = total_delivered();
    const double cpu_before = process_cpu_micros(server_.pid);
    const auto started = Clock::now();
    measuring_ = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    measuring_ = false;
    const double elapsed = micros_since(started);
    const double cpu = process_cpu_micros(server_.pid) - cpu_before;
    const auto delivered = total_delivered() - delivered_before;
    sending_ = false;
    for (auto& sender : senders) sender.join();
    if (!drained()) return std::fprintf(stderr, "texts went missing\n"), std::nullopt;
    if (broken_ > 0) {
      return std::fprintf(stderr, "%zu texts out of order or a member's connection closed\n", broken_.load()), std::nullopt;
    }
    std::vector<double> all;
    for (auto& l : latencies_) {
      std::lock_guard hold{l.mutex};
      all.insert(all.end(), l.micros.begin(), l.micros.end());
    }
    PhaseFigures figures;
    figures.rate = static_cast<double>(delivered) * 1e6 / elapsed;
    figures.p99_ms = percentile(std::move(all), 0.99) / 1e3;
    figures.micros_per_delivery = delivered == 0 ? 0 : cpu / static_cast<double>(delivered);
    figures.cpu_percent = cpu * 100 / elapsed;
    return figures;
  }

  ~FanOutRun() {
    stopping_ = true;
    for (auto& reader : readers_) reader.join();
    members_.clear();
    for (const int poller : pollers_) ::close(poller);
    if (started_) server_.stop();
  }

 private:
  std::uint64_t total_delivered() const {
    std::uint64_t total = 0;
    for (const auto& d : delivered_) total += d.load();
    return total;
  }

  // Every text sent read by every member, within 60 s.
  bool drained() const {
    const auto deadline = Clock::now() + 60s;
    for (std::size_t c = 0; c < case_.channels; ++c) {
      while (delivered_[c].load() < sent_[c].load() * case_.members) {
        if (Clock::now() > deadline || broken_ > 0) return false;
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  }

  // The speakers of channel c take turns, each text sent while fewer than the window are in
  // flight.
  void send_loop(std::size_t c) {
    const std::size_t first = c * case_.members;
    const std::uint64_t window = kWindowPerSpeaker * case_.speakers * case_.members;
    std::vector<std::uint64_t>& numbers = next_number_[c];
    std::size_t turn = 0;
    while (sending_) {
      if (sent_[c].load() * case_.members - delivered_[c].load() >= window) {
        std::this_thread::sleep_for(50us);
        continue;
      }
      const std::size_t k = turn++ % case_.speakers;
      const std::string text = channel_name(c) + " " + std::to_string(k) + " " + std::to_string(numbers[k]++) + " " +
                               std::to_string(now_nanos()) + " good evening, everybody in the channel";
      sent_[c].fetch_add(1);
      if (!send_all(members_[first + k]->fd, test_helpers::le_frame(kPublic, text))) {
        broken_ += 1;
        return;
      }
    }
  }

  // Reads the members of reader r's poller until the run ends.
  void read_loop(std::size_t r) {
    epoll_event events[256];
    std::vector<std::uint64_t> counted(case_.channels, 0);
    char chunk[65536];
    while (!stopping_) {
      const int ready = ::epoll_wait(pollers_[r], events, 256, 50);
      for (int e = 0; e < ready; ++e) {
        auto& member = *static_cast<Member*>(events[e].data.ptr);
        for (;;) {
          const ssize_t got = ::recv(member.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            broken_ += 1;
            ::epoll_ctl(pollers_[r], EPOLL_CTL_DEL, member.fd, nullptr);
            break;
          }
          if (got < 0) break;
          member.buffer.append(chunk, static_cast<std::size_t>(got));
          take_frames(member.buffer, [&](std::uint16_t type, std::string_view payload) {
            if (type == kPublicShown) count_text(member, payload, r, counted);
          });
          if (static_cast<std::size_t>(got) < sizeof chunk) break;
        }
      }
      for (std::size_t c = 0; c < case_.channels; ++c) {
        if (counted[c] > 0) delivered_[c].fetch_add(std::exchange(counted[c], 0));
      }
    }
  }

  // "<channel> <nick> <speaker> <number> <send time> ...": checks the number, times the text.
  void count_text(Member& member, std::string_view payload, std::size_t r, std::vector<std::uint64_t>& counted) {
    std::uint64_t fields[3] = {0, 0, 0};
    std::size_t at = 0;
    for (int skip = 0; skip < 2; ++skip) at = payload.find(' ', at) + 1;
    for (auto& field : fields) {
      const auto end = payload.find(' ', at);
      if (at == 0 || end == std::string_view::npos) return;  // not one of the run's texts
      std::from_chars(payload.data() + at, payload.data() + end, field);
      at = end + 1;
    }
    const auto speaker = fields[0];
    if (speaker >= member.next_text.size() || member.next_text[speaker] != fields[1]) broken_ += 1;
    if (speaker < member.next_text.size()) member.next_text[speaker] = fields[1] + 1;
    counted[member.channel] += 1;
    if (!measuring_) return;
    std::lock_guard hold{latencies_[r].mutex};
    latencies_[r].micros.push_back(static_cast<double>(now_nanos() - static_cast<std::int64_t>(fields[2])) / 1e3);
  }

  const Case& case_;
  LoadBenchServer server_;
  bool started_ = false;
  std::vector<std::unique_ptr<Member>> members_;
  std::vector<int> pollers_;
  std::vector<std::thread> readers_;
  // Each reader's delivery times of the phase measured, in microseconds.
  struct Latencies {
    std::mutex mutex;
    std::vector<double> micros;
  };
  std::vector<Latencies> latencies_;
  std::vector<std::atomic<std::uint64_t>> delivered_;
  std::vector<std::atomic<std::uint64_t>> sent_;
  std::vector<std::vector<std::uint64_t>> next_number_;  // per channel, the next text of each speaker
  std::atomic<bool> sending_{false};
  std::atomic<bool> measuring_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> broken_{0};
};

double median_of(std::vector<double> values) { return percentile(std::move(values), 0.5); }

struct Series {
  std::vector<double> rate, p99_ms, micros, percent;
  void add(const PhaseFigures& f) {
    rate.push_back(f.rate);
    p99_ms.push_back(f.p99_ms);
    micros.push_back(f.micros_per_delivery);
    percent.push_back(f.cpu_percent);
  }
};

}  // namespace

bool run_channel_fanout_load(std::size_t rounds, double seconds) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  cpu_set_t all;
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  std::printf("\nchannel texts through the server on %d processors against the same server on one of them "
              "(%zu rounds of %.1f s, medians; in flight at most %zu texts per speaker)\n",
              CPU_COUNT(&all), rounds, seconds, kWindowPerSpeaker);
  std::printf("%-52s %22s %6s %20s %22s %18s\n", "case", "deliveries/s (1 cpu)", "ratio", "p99 ms (1 cpu)",
              "server us/delivery", "server cpu % (1 cpu)");
  for (const Case& c : kCases) {
    FanOutRun run(c);
    if (!run.start()) return std::fprintf(stderr, "%s: the run could not be set up\n", c.name), false;
    Series spread, single;
    for (std::size_t round = 0; round < rounds; ++round) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool on_one = (turn + round) % 2 == 1;
        auto figures = run.phase(on_one ? one : all, seconds);
        if (!figures) return std::fprintf(stderr, "%s: round %zu failed\n", c.name, round), false;
        (on_one ? single : spread).add(*figures);
      }
    }
    const double rate = median_of(spread.rate), rate_one = median_of(single.rate);
    std::printf("%-52s %10.0f (%9.0f) %6.2f %9.1f (%8.1f) %10.2f (%9.2f) %8.0f (%7.0f)\n", c.name, rate, rate_one,
                rate_one > 0 ? rate / rate_one : 0.0, median_of(spread.p99_ms), median_of(single.p99_ms),
                median_of(spread.micros), median_of(single.micros), median_of(spread.percent),
                median_of(single.percent));
    std::fflush(stdout);
  }
  return true;
}

}  // namespace korvane::bench_support
