// The receiving side of a guild peer's initial exchange: 100,000 UserOnline frames and their
// UserCount handed to the connection's dispatch in the runs its reader's channel holds when the
// dispatch is the slower side (64 frames), each user entered into the presence directory after
// its account lookup, against the same frames only decoded and dropped on the same thread,
// measured in the same run. Three rounds, the order swapped every
// round; each receiving round starts from an empty directory. Not a Google Benchmark: it prints
// the wall time of each side, their ratio (the goal is at most 3x, the whole exchange under 2 s),
// the users applied per second and the processor time per user. A third row times a floor in
// the same run: each frame decoded, its user kept and filed under the two names every receiver
// must find it by (the folded nick and its alias), built as compactly as the directory keeps
// them (a small record, its names in one byte store, the two keys in one open-addressing table
// of hash-and-index slots with the keyed hash that names peers choose need); no name checks, no
// display-name choice, no notices. A fourth row times the presence directory alone: the same
// users, decoded and folded beforehand, applied in the same runs with no name taken here. Then
// the complete floor (guild_exchange_floor.hpp): every part any receiver must do for each user
// (decode; keep; fold and file under its nick, its display name where that differs and its alias;
// the reserved fragments; the name-taken answer against the registered accounts, the local
// sessions, the link users and the reserved names, sets of the sizes this benchmark's receiver
// holds; the hot-list look-up; the link record), in one pass, and each part alone over input
// prepared outside its timing, so that the parts' sum and its ratio to the decode are plain.
//
//   korvane_guild_initial_exchange_bench [users]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "guild_exchange_floor.hpp"
#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/presence/guild_presence_directory.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/service/guild_service.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "guild/queue/guild_peer_io.hpp"
#include "guild/queue/guild_peer_sender.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "state/remote_users/keyed_hash.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

struct Frame {
  std::uint16_t type = 0;
  std::string payload;
};

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// What a peer with `users` users sends after its ServerList.
std::vector<Frame> exchange_frames(std::size_t users) {
  std::vector<Frame> frames;
  frames.reserve(users + 1);
  const auto add = [&](const guild::GuildMessage& message) {
    auto encoded = guild::encode_guild_message(message);
    if (!encoded) bench_support::fail("a frame of the exchange could not be encoded");
    frames.push_back(Frame{guild::guild_message_type(message), encoded->payload.to_string()});
  };
  for (std::size_t i = 0; i < users; ++i) {
    add(guild::UserOnline{"ab.example", "user" + std::to_string(i), 1700000000 + static_cast<std::int64_t>(i),
                          guild::GuildUserLevel::User, static_cast<std::uint32_t>(i % 500), 3, "nap 1.0", 0});
  }
  add(guild::UserCount{"ab.example", static_cast<std::uint32_t>(users)});
  return frames;
}

// A guild service with this server's side filled in and the peer ab.example attached afresh.
struct Receiver {
  explicit Receiver(rt::Runtime& runtime, const db::MainDatabase& database, std::uint64_t generation) {
    guild::GuildServiceInputs inputs{database};
    inputs.identity = {"beta", "Bt"};
    inputs.write_line = [](std::string_view) {};
    inputs.load_peers = [](const db::MainDatabase&)
        -> std::expected<std::vector<server_link_persistence::GuildPeerTarget>, server_link_persistence::GuildPeerError> {
      return std::vector<server_link_persistence::GuildPeerTarget>{server_link_persistence::GuildPeerTarget{
          "ab.example", 8888, std::nullopt, true, true, "", protocol::SecretBytes(std::string_view("0123456789abcdef"))}};
    };
    service = guild::new_guild_service(std::move(inputs));
    if (!service || !rt::block_on(runtime, guild::reload_guild_peers(service))) bench_support::fail("guild service");
    auto local = std::make_shared<guild::GuildLocalServer>();
    local->registry = registry;
    local->remote_users = remote_users;
    local->delivery = session_registry::DeliveryContext{registry, 8192, nullptr};
    local->lookup.registry = registry;
    local->lookup.directory = remote_users;
    local->lookup.max_payload = 8192;
    (void)service->local_server().fill(local);
    if (!service->presence().attach_peer("ab.example", "ab.example", std::string("AB"), generation)) {
      bench_support::fail("attach");
    }
    queue.emplace(guild::new_guild_peer_queue());
    link.emplace(guild::GuildPeerLink{"ab.example", "ab.example", std::string("AB"), {0, 1, 2, 3, 4}, generation,
                                      queue->sender, std::make_shared<guild::GuildQueryTable>()});
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  std::shared_ptr<guild::GuildService> service;
  std::optional<guild::GuildPeerQueue> queue;
  std::optional<guild::GuildPeerLink> link;
};

// The runs the connection's reader hands the dispatch, built before a round is timed: the decode
// row decodes frames already in hand, so the applied row starts from frames in hand as well.
std::vector<std::vector<guild::GuildInboundFrame>> inbound_runs(const std::vector<Frame>& frames) {
  std::vector<std::vector<guild::GuildInboundFrame>> runs;
  runs.reserve(frames.size() / guild::kGuildInboundPlaces + 1);
  for (std::size_t start = 0; start < frames.size(); start += guild::kGuildInboundPlaces) {
    auto& run = runs.emplace_back();
    const std::size_t end = std::min(frames.size(), start + guild::kGuildInboundPlaces);
    run.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) run.push_back(guild::GuildInboundFrame{frames[i].type, frames[i].payload});
  }
  return runs;
}

// The same runs built on the runtime's io thread, where the connection's reader takes each
// frame's payload from the heap: the dispatch frees them on that thread, as it does in the server,
// instead of handing every payload back to another thread's heap.
rt::Awaitable<std::vector<std::vector<guild::GuildInboundFrame>>> inbound_runs_on_io_thread(
    const std::vector<Frame>& frames) {
  co_return inbound_runs(frames);
}

// The reference on the thread the receiver's dispatch runs on, timed as that is (around the
// wait for it): with the two rows on two threads, each on a processor of its own, a processor
// slower than the other (as a virtual machine's can be) moved their ratio between processes.
rt::Awaitable<std::size_t> decode_on_io_thread(const std::vector<Frame>& frames) {
  std::size_t decoded = 0;
  for (const auto& frame : frames) decoded += guild::decode_guild_frame(frame.type, frame.payload).has_value() ? 1 : 0;
  co_return decoded;
}

rt::Awaitable<bool> apply_all(guild::GuildService& service, guild::GuildPeerLink& link,
                              std::vector<std::vector<guild::GuildInboundFrame>> runs) {
  for (auto& run : runs) {
    auto ended = co_await guild::handle_guild_messages(service, link, std::move(run));
    if (ended) co_return false;
  }
  co_return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t asked = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::size_t users = asked > 0 ? asked : 100'000;
  const auto frames = exchange_frames(users);
  bench_support::ScratchDatabase scratch;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};

  double applied_seconds = 0, applied_cpu = 0, decoded_seconds = 0, decoded_cpu = 0, worst_applied = 0;
  std::uint64_t generation = 0;
  const auto apply_round = [&] {
    Receiver receiver(runtime, scratch.database(), ++generation);
    auto runs = rt::block_on(runtime, inbound_runs_on_io_thread(frames));
    const double cpu = process_cpu_seconds();
    const auto start = Clock::now();
    if (!rt::block_on(runtime, apply_all(*receiver.service, *receiver.link, std::move(runs)))) {
      bench_support::fail("the dispatch closed the connection");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    applied_cpu += process_cpu_seconds() - cpu;
    applied_seconds += seconds;
    worst_applied = std::max(worst_applied, seconds);
    auto last = receiver.service->presence().find_guild_user("user" + std::to_string(users - 1));
    if (!last || !*last) bench_support::fail("the last user is not in the directory");
  };
  const auto decode_round = [&] {
    const double cpu = process_cpu_seconds();
    const auto start = Clock::now();
    const std::size_t decoded = rt::block_on(runtime, decode_on_io_thread(frames));
    decoded_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    decoded_cpu += process_cpu_seconds() - cpu;
    if (decoded != frames.size()) bench_support::fail("a frame did not decode");
  };
  double floor_seconds = 0, floor_cpu = 0;
  const auto floor_round = [&] {
    const double cpu = process_cpu_seconds();
    const auto start = Clock::now();
    guild_exchange_floor::FloorNames floor;
    for (const auto& frame : frames) {
      auto decoded = guild::decode_guild_frame(frame.type, frame.payload);
      if (!decoded) bench_support::fail("a frame did not decode");
      auto* online = std::get_if<guild::UserOnline>(&*decoded);
      if (online != nullptr) floor.keep(*online);
    }
    floor_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    floor_cpu += process_cpu_seconds() - cpu;
    if (floor.records.size() + 1 != frames.size() || floor.names.size() != 2 * floor.records.size()) {
      bench_support::fail("the floor lost a user");
    }
  };
  // The directory alone: the same users, decoded and folded beforehand, applied in the same runs
  // with no name taken here, no notices and no link records.
  std::vector<guild::UserOnline> decoded_users;
  std::vector<std::string> nick_keys;
  for (const auto& frame : frames) {
    auto decoded = guild::decode_guild_frame(frame.type, frame.payload);
    if (!decoded) bench_support::fail("a frame did not decode");
    if (auto* online = std::get_if<guild::UserOnline>(&*decoded)) decoded_users.push_back(std::move(*online));
  }
  for (const auto& user : decoded_users) nick_keys.push_back(encoding::lowercase_chars(user.nick));
  double directory_seconds = 0, directory_cpu = 0;
  const auto directory_round = [&] {
    guild::GuildPresenceDirectory directory;
    if (!directory.attach_peer("ab.example", "ab.example", std::string("AB"), 1)) bench_support::fail("attach");
    const guild::RunNameTakenTest nobody = [](std::size_t, std::string_view) { return false; };
    std::vector<guild::GuildUpsertItem> items;
    const double cpu = process_cpu_seconds();
    const auto start = Clock::now();
    for (std::size_t first = 0; first < decoded_users.size(); first += guild::kGuildInboundPlaces) {
      items.clear();
      const std::size_t end = std::min(decoded_users.size(), first + guild::kGuildInboundPlaces);
      for (std::size_t i = first; i < end; ++i) items.push_back({&decoded_users[i], false, &nick_keys[i]});
      if (!directory.apply_remote_users("ab.example", 1, items, nobody)) bench_support::fail("the directory");
    }
    directory_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    directory_cpu += process_cpu_seconds() - cpu;
  };
  // The complete floor and its parts. What the receiver checks names against, as this
  // benchmark's receiver holds them: no accounts, sessions, link users or hot-list watchers, the
  // reserved words, and the fragments the service computed from its identity and peer table.
  namespace floor_parts = guild_exchange_floor;
  const remote_user_directory::KeyedStringHash floor_hash;
  floor_parts::Holders holders;
  holders.reserved = floor_parts::name_set(std::vector<std::string>(user_lookup::reserved_words().begin(),
                                                                    user_lookup::reserved_words().end()),
                                           floor_hash);
  {
    Receiver receiver(runtime, scratch.database(), ++generation);
    for (auto& fragment : guild::reserved_name_fragments(*receiver.service)) {
      const auto characters = std::ranges::count_if(fragment, [](char c) { return (c & 0xC0) != 0x80; });
      (characters > 2 ? holders.long_fragments : holders.short_fragments).push_back(std::move(fragment));
    }
  }
  const floor_parts::PeerSuffix suffix{"(AB)", "(ab)"};
  const std::size_t floor_users = decoded_users.size();
  // Input of the parts timed alone: the users kept, their keys hashed, their names answered and
  // filed, once, outside any timing.
  floor_parts::Floor prepared(floor_users, floor_hash, suffix);
  std::vector<floor_parts::Keyed> prepared_keys(floor_users), prepared_aliases(floor_users);
  std::vector<char> prepared_refused(floor_users);
  for (std::size_t i = 0; i < floor_users; ++i) {
    const auto index = prepared.keep(decoded_users[i]);
    prepared_keys[i] = prepared.nick_key(index);
    prepared_aliases[i] = prepared.alias_key(index);
    prepared_refused[i] = floor_parts::Floor::touches_fragment(holders, prepared_keys[i].text) ||
                          floor_parts::Floor::taken_here(holders, prepared_keys[i]);
    prepared.file(index, prepared_keys[i], prepared_aliases[i], prepared_refused[i] != 0);
  }
  if (prepared.shown_bare() != floor_users || prepared.slots() != 2 * floor_users) {
    bench_support::fail("the prepared floor did not show every user bare");
  }
  struct FloorRow {
    const char* what;
    double seconds = 0, cpu = 0;
  };
  std::vector<FloorRow> part_rows = {{"run bookkeeping (sender server, announce counter, two locks a run)"},
                                     {"kept (folded, names in the byte store, the record)"},
                                     {"keys hashed (nick and alias, once each)"},
                                     {"reserved fragments of the folded nick"},
                                     {"name-taken answer (accounts, sessions, link users, reserved names)"},
                                     {"filed (nick or display, alias; the directory's own checks)"},
                                     {"hot-list look-up of the display name"},
                                     {"link record appended"}};
  FloorRow complete_row{"complete floor (decoded and every part, one pass)"};
  std::size_t floor_sink = 0;
  const auto timed = [](FloorRow& row, const auto& work) {
    const double cpu = process_cpu_seconds();
    const auto start = Clock::now();
    work();
    row.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    row.cpu += process_cpu_seconds() - cpu;
  };
  const auto complete_round = [&] {
    std::size_t notices = 0;
    std::optional<floor_parts::Floor> kept_floor;
    timed(complete_row, [&] {
      floor_parts::Floor& floor = kept_floor.emplace(floor_users, floor_hash, suffix);
      floor_parts::RunBookkeeping book("ab.example");
      bool count_matched = false;
      for (std::size_t first = 0; first < frames.size(); first += guild::kGuildInboundPlaces) {
        book.start_run();
        const std::size_t end = std::min(frames.size(), first + guild::kGuildInboundPlaces);
        for (std::size_t i = first; i < end; ++i) {
          auto decoded = guild::decode_guild_frame(frames[i].type, frames[i].payload);
          if (!decoded) bench_support::fail("a frame did not decode");
          if (auto* online = std::get_if<guild::UserOnline>(&*decoded)) {
            if (book.admit(*online)) notices += floor.apply(*online, holders);
          } else if (auto* count = std::get_if<guild::UserCount>(&*decoded)) {
            count_matched = book.count_matches(count->announced);
          }
        }
        book.end_run();
      }
      if (!count_matched) bench_support::fail("the floor's count did not match");
    });
    if (kept_floor->users() != floor_users || kept_floor->shown_bare() != floor_users ||
        kept_floor->slots() != 2 * floor_users) {
      bench_support::fail("the complete floor lost a user");
    }
    floor_sink += notices + kept_floor->link_checksum();
  };
  const auto parts_round = [&] {
    {
      floor_parts::RunBookkeeping book("ab.example");
      timed(part_rows[0], [&] {
        for (std::size_t first = 0; first < floor_users; first += guild::kGuildInboundPlaces) {
          book.start_run();
          const std::size_t end = std::min(floor_users, first + guild::kGuildInboundPlaces);
          for (std::size_t i = first; i < end; ++i) floor_sink += book.admit(decoded_users[i]) ? 1 : 0;
          book.end_run();
        }
      });
      if (!book.count_matches(static_cast<std::uint32_t>(floor_users))) bench_support::fail("a user was not admitted");
    }
    {
      // Built inside the timing, destroyed after it, as the complete floor is.
      std::optional<floor_parts::Floor> kept_floor;
      timed(part_rows[1], [&] {
        floor_parts::Floor& floor = kept_floor.emplace(floor_users, floor_hash, suffix);
        for (const auto& user : decoded_users) floor_sink += floor.keep(user) & 1U;
      });
    }
    std::vector<floor_parts::Keyed> keys(floor_users), aliases(floor_users);
    timed(part_rows[2], [&] {
      for (std::size_t i = 0; i < floor_users; ++i) {
        keys[i] = prepared.nick_key(static_cast<std::uint32_t>(i));
        aliases[i] = prepared.alias_key(static_cast<std::uint32_t>(i));
      }
    });
    if (keys.back().hash != prepared_keys.back().hash) bench_support::fail("the hash is not the floor's");
    timed(part_rows[3], [&] {
      for (const auto& key : prepared_keys) {
        floor_sink += floor_parts::Floor::touches_fragment(holders, key.text) ? 1 : 0;
      }
    });
    timed(part_rows[4], [&] {
      for (const auto& key : prepared_keys) floor_sink += floor_parts::Floor::taken_here(holders, key) ? 1 : 0;
    });
    {
      floor_parts::Floor floor(floor_users, floor_hash, suffix);
      for (const auto& user : decoded_users) floor.keep(user);
      timed(part_rows[5], [&] {
        for (std::size_t i = 0; i < floor_users; ++i) {
          floor.file(static_cast<std::uint32_t>(i), prepared_keys[i], prepared_aliases[i], prepared_refused[i] != 0);
        }
      });
      if (floor.slots() != 2 * floor_users) bench_support::fail("filing lost a name");
    }
    timed(part_rows[6], [&] {
      for (std::size_t i = 0; i < floor_users; ++i) {
        floor_sink += prepared.watched(holders, static_cast<std::uint32_t>(i), prepared_keys[i], prepared_aliases[i]);
      }
    });
    {
      floor_parts::Floor floor(floor_users, floor_hash, suffix);
      for (const auto& user : decoded_users) floor.keep(user);
      timed(part_rows[7], [&] {
        for (std::size_t i = 0; i < floor_users; ++i) floor.append_link_record(static_cast<std::uint32_t>(i));
      });
      floor_sink += floor.link_bytes() + floor.link_checksum();
    }
  };
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      apply_round();
      decode_round();
      floor_round();
      directory_round();
      complete_round();
      parts_round();
    } else {
      parts_round();
      complete_round();
      directory_round();
      floor_round();
      decode_round();
      apply_round();
    }
  }
  const double per_round_applied = applied_seconds / kRounds;
  const double per_round_decoded = decoded_seconds / kRounds;
  const auto operations = static_cast<double>(frames.size()) * kRounds;
  std::printf("users: %zu\n", users);
  std::printf("applied by the receiver: %.3f s a round (slowest %.3f s), %.0f users/s, %.2f us processor time a user\n",
              per_round_applied, worst_applied, static_cast<double>(frames.size()) / per_round_applied,
              applied_cpu / operations * 1e6);
  std::printf("decoded and dropped: %.3f s a round, %.0f frames/s, %.2f us processor time a frame\n", per_round_decoded,
              static_cast<double>(frames.size()) / per_round_decoded, decoded_cpu / operations * 1e6);
  std::printf("ratio: %.1fx (goal at most 3x; the whole exchange under 2 s)\n", per_round_applied / per_round_decoded);
  const double per_round_floor = floor_seconds / kRounds;
  std::printf("floor (decoded, kept, filed under nick and alias): %.3f s a round, %.2f us processor time a user, "
              "%.1fx the decode\n",
              per_round_floor, floor_cpu / operations * 1e6, per_round_floor / per_round_decoded);
  std::printf("the directory alone (decoded and folded beforehand, nothing taken here): %.3f s a round, %.2f us "
              "processor time a user, %.1fx the decode\n",
              directory_seconds / kRounds, directory_cpu / operations * 1e6, directory_seconds / kRounds / per_round_decoded);
  const double decoded_per_user = decoded_cpu / operations * 1e6;
  const auto floor_line = [&](const FloorRow& row, double cpu_per_user) {
    std::printf("  %s: %.3f us processor time a user, %.2fx the decode's\n", row.what, cpu_per_user,
                cpu_per_user / decoded_per_user);
  };
  const double complete_per_user = complete_row.cpu / operations * 1e6;
  std::printf("%s: %.3f s a round, %.2f us processor time a user, %.1fx the decode (processor time %.1fx)\n",
              complete_row.what, complete_row.seconds / kRounds, complete_per_user,
              complete_row.seconds / kRounds / per_round_decoded, complete_per_user / decoded_per_user);
  std::printf("the floor's parts alone (input prepared outside each), beside the decode's %.2f us:\n", decoded_per_user);
  double parts_per_user = 0;
  for (const auto& row : part_rows) {
    // The parts see users, not frames: the same count less the closing UserCount.
    const double per_user = row.cpu / (static_cast<double>(floor_users) * kRounds) * 1e6;
    parts_per_user += per_user;
    floor_line(row, per_user);
  }
  std::printf("  sum of the parts: %.3f us a user; with the decode %.3f us, %.2fx the decode (goal 3x: %.2f us)\n",
              parts_per_user, parts_per_user + decoded_per_user, (parts_per_user + decoded_per_user) / decoded_per_user,
              3 * decoded_per_user);
  if (floor_sink == 0) std::printf("\n");
  return 0;
}
