// The global user list (831) of a Moderator with 10,000 users logged in here: the command run
// through command execution as the pump runs it (the acting session, the published presence rows,
// the filter and one 832 per user), as a ratio to a reference timed in the same run: the same
// 10,000 rows built into 832 frames from a plain vector. One of each in turn, the order swapped
// every round, medians of the rounds (goal at most 2).
//   korvane_global_user_list_bench [rounds]   (200 unless given)

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/replies/user_listing.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "state/context/context_construction.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"

namespace {

namespace registry = korvane::session_registry;
namespace protocol = korvane::protocol;
namespace execution = korvane::command_execution;
namespace rt = korvane::rt;

constexpr std::size_t kUsers = 10'000;

registry::SessionId id_of(std::size_t n) {
  registry::SessionId id;
  for (std::size_t i = 0; i < 8; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  id.bytes[0] = 0x43;
  return id;
}

std::string name_of(std::size_t n) { return "user" + std::to_string(n); }

struct Listing {
  std::shared_ptr<registry::SessionRegistry> sessions = registry::SessionRegistry::create();
  std::vector<registry::EgressReceiver> receivers;
  registry::SessionHandle moderator;
  std::shared_ptr<const execution::ExecutionContext> context;
};

registry::SessionHandle commit_one(Listing& listing, std::size_t n, std::uint8_t level) {
  const std::string name = name_of(n);
  auto handle = listing.sessions->reserve_session(name, id_of(n)).value();
  auto channel = registry::create_client_egress(64 * 1024);
  registry::CommittedIdentity identity;
  identity.name_key = name;
  identity.display_name = name;
  identity.level = level;
  identity.secondary_text = "client 1.0";
  identity.ipv4_field = {1, 10, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  (void)listing.sessions
      ->commit_session(handle, registry::CommitRequest{.egress = channel.egress,
                                                       .identity = std::move(identity),
                                                       .login_password = std::nullopt,
                                                       .peer_address = {}})
      .value();
  listing.receivers.push_back(std::move(channel.receiver));
  return handle;
}

Listing make_listing() {
  Listing listing;
  listing.moderator = commit_one(listing, 0, 2);
  for (std::size_t n = 1; n < kUsers; ++n) commit_one(listing, n, 1);
  korvane::runtime_bootstrap::SessionRuntimeContextInputs inputs;
  inputs.session_registry = listing.sessions;
  inputs.server_name = "hub.example";
  inputs.frame_limit = 2048;
  auto built = korvane::runtime_bootstrap::new_session_runtime_context(std::move(inputs));
  auto made = std::make_shared<execution::ExecutionContext>(*execution::make_execution_context(std::move(*built)));
  made->write_line = [](std::string_view) {};
  listing.context = std::move(made);
  return listing;
}

template <class F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The dotted address of user n, written as the command writes an address (no string).
struct Address {
  char text[16];
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};
Address address_of(std::size_t n) {
  Address out;
  char* at = out.text;
  for (const std::size_t octet : {std::size_t{10}, std::size_t{0}, n >> 8 & 0xFF, n & 0xFF}) {
    if (at != out.text) *at++ = '.';
    at = std::to_chars(at, out.text + sizeof out.text, octet).ptr;
  }
  out.size = static_cast<std::size_t>(at - out.text);
  return out;
}

// The same rows, from a plain vector, each filtered and built into its 832.
double reference_seconds() {
  std::vector<std::string> names;
  names.reserve(kUsers);
  for (std::size_t n = 0; n < kUsers; ++n) names.push_back(name_of(n));
  const protocol::GlobalUserListQuery query;
  const protocol::NoticeRecipient recipient{2048, false};
  std::vector<protocol::Bytes> frames;
  frames.reserve(kUsers);
  return seconds_of([&] {
    for (std::size_t n = 0; n < kUsers; ++n) {
      const Address address = address_of(n);
      const korvane::command_replies::UserListingEntry entry{.level = 1,
                                                            .cloaked = false,
                                                            .shared_files = 0,
                                                            .name = names[n],
                                                            .address = address.view(),
                                                            .client = "client 1.0",
                                                            .server = "hub.example"};
      if (!korvane::command_replies::matches_user_filter(query, entry)) continue;
      if (auto line = korvane::command_replies::build_user_listing_line(query, entry, std::nullopt, recipient)) {
        frames.push_back(std::move(*line));
      }
    }
    benchmark::DoNotOptimize(frames.data());
  });
}

void report_global_user_list_ratio(int rounds) {
  Listing listing = make_listing();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  std::size_t listed = 0;
  const auto command_ms = [&] {
    execution::SessionCommand command;
    command.kind = execution::SessionCommandKind::GlobalUserList;
    command.handle = listing.moderator;
    command.user_list_query = protocol::GlobalUserListQuery{};
    auto [sender, receiver] = rt::oneshot::channel<execution::FrameList>();
    command.reply = std::move(sender);
    // The frames are let go after the timing, as the reference's are.
    std::optional<execution::FrameList> frames;
    const double seconds = seconds_of([&] {
      rt::block_on(runtime, execution::execute_session_command(execution::ExecutionFrame{listing.context, nullptr, 0},
                                                               std::move(command)));
      if (auto answer = receiver.try_recv()) frames = std::move(*answer);
    });
    listed = frames ? frames->size() : 0;
    return seconds * 1e3;
  };
  const auto reference_ms = [] { return reference_seconds() * 1e3; };
  for (int warm = 0; warm < 5; ++warm) (void)command_ms(), (void)reference_ms();
  const auto turns = korvane::bench_support::alternate_rounds(rounds, command_ms, reference_ms);
  std::printf("global user list (831), %zu frames: %.2f ms against the plain vector's %.2f ms (medians of %d "
              "rounds, one of each in turn): ratio %.2f (goal at most 2); the rounds' own ratios %.2f to %.2f, "
              "median %.2f\n",
              listed, turns.first, turns.second, rounds, turns.first / turns.second, turns.low_ratio, turns.high_ratio,
              turns.median_ratio);
}

}  // namespace

int main(int argc, char** argv) {
  const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
  report_global_user_list_ratio(asked > 0 ? asked : 200);
  return 0;
}
