// Channel text fan-out across the guild on the real binary: two servers, alpha and beta, that
// list each other as guild peers. alice on alpha speaks in #guild, whose members all sit on beta,
// against alice speaking in #local, whose members all sit on alpha, measured in the same run. A
// block is a burst of lines; it ends when every member has read every line. The two run in
// turn, in ten blocks each, the order swapped every block. Not a Google Benchmark: it prints the
// lines delivered per second of each, their ratio (the goal is at least 0.5) and the servers'
// processor time per delivered line (all their threads; both servers for the guild).
//
//   korvane_guild_channel_fanout_bench [lines per block] [members]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "guild_bench_pair.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/registered_channel.hpp"

namespace {

using namespace korvane;
using bench_support::LoadClock;
using test_helpers::LoopbackFrameConnection;

constexpr std::uint16_t kJoin = 400, kPublic = 402, kPublicShown = 403, kMemberJoined = 406, kJoinListEnd = 409;

// #guild and #local are registered channels open to every user.
bool seed_channels(const db::MainDatabase& database) {
  const auto current = channel::load_registered_channels(database);
  if (!current) return false;
  std::vector<channel::RegisteredChannel> channels;
  for (const char* name : {"#guild", "#local"}) {
    auto made = channel::new_registered_channel(name, "bench", false, 0, 1000);
    if (!made) return false;
    channels.push_back(std::move(*made));
  }
  return channel::replace_registered_channels(database, current->revision, channels).has_value();
}

bool join(LoopbackFrameConnection& client, const std::string& channel) {
  return client.send(kJoin, channel) && client.frames_until(kJoinListEnd, std::chrono::seconds(10)).has_value();
}

// Every member reads the block's lines from alice; false when one is missing after 30 s.
bool read_block(std::vector<std::unique_ptr<LoopbackFrameConnection>>& members, const std::string& channel,
                std::size_t lines) {
  const std::string prefix = channel + " alice ";
  for (auto& member : members) {
    std::size_t seen = 0;
    while (seen < lines) {
      auto frame = member->next(std::chrono::seconds(30));
      if (!frame) return false;
      if (frame->type == kPublicShown && frame->payload.starts_with(prefix)) ++seen;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked_lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t asked_members = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  const std::size_t lines = asked_lines > 0 ? asked_lines : 200;
  const std::size_t member_count = asked_members > 0 ? asked_members : 20;
  bench_support::GuildBenchPair pair;
  // alice's lines, hundreds a second, must not meet the chat flood limits.
  if (!pair.start("guild-channel-fanout",
                  [](open_nap_settings::OpenNapSettings& settings) { settings.chat_flood_enabled = false; },
                  seed_channels)) {
    return 1;
  }
  const auto stop = [&] { pair.stop(); };
  std::vector<std::unique_ptr<LoopbackFrameConnection>> guild_members, local_members;
  for (std::size_t n = 0; n < member_count; ++n) {
    auto far = bench_support::log_in_client(pair.beta.port, "far" + std::to_string(n));
    auto near = bench_support::log_in_client(pair.alpha.port, "near" + std::to_string(n));
    if (!far || !near || !join(*far, "#guild") || !join(*near, "#local")) {
      return std::fprintf(stderr, "member %zu did not join\n", n), stop(), 1;
    }
    guild_members.push_back(std::move(far));
    local_members.push_back(std::move(near));
  }
  auto alice = bench_support::log_in_client(pair.alpha.port, "alice");
  if (!alice) return std::fprintf(stderr, "alice did not log in\n"), stop(), 1;
  if (!bench_support::wait_for_guild_user(*guild_members.front(), "alice")) {
    return std::fprintf(stderr, "alice was never seen on beta\n"), stop(), 1;
  }
  if (!join(*alice, "#guild") || !join(*alice, "#local")) return std::fprintf(stderr, "alice did not join\n"), stop(), 1;
  // beta's members are told of her join before her first line, which beta takes only after it.
  for (auto& member : guild_members) {
    if (!member->next_matching(
            [](const test_helpers::LoopbackFrame& frame) {
              return frame.type == kMemberJoined && frame.payload.starts_with("#guild alice ");
            },
            std::chrono::seconds(30))) {
      return std::fprintf(stderr, "alice's join never reached beta\n"), stop(), 1;
    }
  }

  struct Path {
    std::string channel;
    std::vector<std::unique_ptr<LoopbackFrameConnection>>& members;
    std::vector<pid_t> servers;
    double seconds = 0;
    double cpu = 0;
    std::size_t delivered = 0;
  };
  Path guild{"#guild", guild_members, {pair.alpha.pid, pair.beta.pid}};
  Path local{"#local", local_members, {pair.alpha.pid}};
  const auto servers_cpu = [](const Path& path) {
    double micros = 0;
    for (const pid_t pid : path.servers) micros += bench_support::server_run_micros(pid);
    return micros;
  };
  std::size_t sent = 0;
  const auto block = [&](Path& path, bool counted) {
    const double cpu = servers_cpu(path);
    const auto start = LoadClock::now();
    for (std::size_t i = 0; i < lines; ++i) {
      if (!alice->send(kPublic, path.channel + " line " + std::to_string(++sent))) return false;
    }
    if (!read_block(path.members, path.channel, lines)) return false;
    if (!counted) return true;
    path.seconds += std::chrono::duration<double>(LoadClock::now() - start).count();
    path.cpu += servers_cpu(path) - cpu;
    path.delivered += lines * path.members.size();
    return true;
  };
  // A block of each to warm both paths.
  if (!block(guild, false) || !block(local, false)) return std::fprintf(stderr, "a warm-up line was lost\n"), stop(), 1;
  constexpr std::size_t kBlocks = 10;
  bool measured = true;
  for (std::size_t round = 0; round < kBlocks && measured; ++round) {
    measured = round % 2 == 0 ? block(guild, true) && block(local, true) : block(local, true) && block(guild, true);
  }
  stop();
  if (!measured) return std::fprintf(stderr, "a line was lost\n"), 1;

  const double guild_rate = static_cast<double>(guild.delivered) / guild.seconds;
  const double local_rate = static_cast<double>(local.delivered) / local.seconds;
  std::printf("%zu lines a block, %zu members, %zu blocks each\n", lines, member_count, kBlocks);
  std::printf("alice (alpha) to the members on beta through the guild: %.0f lines delivered/s, "
              "%.2f us server processor time a delivered line (both servers)\n",
              guild_rate, guild.cpu / static_cast<double>(guild.delivered));
  std::printf("alice to the members on alpha alone: %.0f lines delivered/s, "
              "%.2f us server processor time a delivered line\n",
              local_rate, local.cpu / static_cast<double>(local.delivered));
  std::printf("throughput ratio guild/local: %.2f (goal at least 0.5)\n", local_rate > 0 ? guild_rate / local_rate : 0.0);
  return 0;
}
