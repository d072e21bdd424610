// The initial exchange of a new server link, from the hello reply on: one server (alpha) holds
// the online users and registered accounts, and its initial synchronisation writes them to a
// loopback TCP connection; the other (beta) reads them with the frame loop of the link, takes
// them in and commits them through the link-sync hook into its registries and a main.sqlite of
// its own, until the link is synchronized. Both sides are the server's own code: alpha's state
// comes from a snapshot source instead of live sessions, and nothing else is stood in for. The
// reference is the same number of bytes written through a loopback connection in the same
// iteration. Counters: the bytes alpha sent, the reference's time, the ratio (the goal is at
// most 3x, and the whole exchange well inside the 30-second initial phase), the processor time
// of the exchange (every thread of the process) per iteration and per record, and the part of
// the time from the closing statistics frame to the end of the commit. The compressed
// run ("max": every frame in deflated containers) is compared by its bytes.
//
// Alpha sends as the side that accepted the link and beta takes the state in as the side that
// accepted it: an account list goes out only on an accepted link, and only an accepting side
// keeps one, so this pairing is the one in which the accounts are both sent and committed.
//
//   KORVANE_LINK_SYNC_USERS=50000 KORVANE_LINK_SYNC_ACCOUNTS=50000 korvane_link_initial_exchange_bench

#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/security/credential_form.hpp"
#include "base/security/sealed_value.hpp"
#include "bench_support.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/sessions/commit/initial_state_commit.hpp"
#include "links/sessions/egress/asio_link_egress_stream.hpp"
#include "links/sessions/frame_loop/asio_link_frame_source.hpp"
#include "links/sessions/frame_loop/linked_server_frame_loop.hpp"
#include "links/sessions/initial_sync/link_initial_sync.hpp"
#include "links/sync/inbound/inbound_link_sync_hook.hpp"
#include "links/sync/inbound_ban_lookup.hpp"
#include "links/sync/link_sync_limits.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "storage/accounts/account_lookups.hpp"

namespace {

using namespace korvane;
using namespace korvane::server_link;
namespace transport = server_link_transport;
using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

constexpr std::int32_t kAlphaId = 100;
constexpr std::int32_t kBetaId = 200;
constexpr LinkGeneration kGeneration = 1;
constexpr std::uint64_t kPayloadLimit = 65535;
// The initial phase is the login timeout, 30 s unless configured otherwise.
constexpr std::chrono::seconds kInitialPhase{30};
const std::string kAlphaLink = "[alpha.example]:8888";  // beta's name for the link
const std::string kBetaLink = "[beta.example]:8888";    // alpha's

std::size_t env_count(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  const std::size_t value = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
  return value > 0 ? value : fallback;
}

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Alpha's state, handed out afresh to every run as a store read would.
class SnapshotSource final : public LinkSyncSource {
 public:
  explicit SnapshotSource(InitialSyncSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
  std::size_t users() const { return snapshot_.online.size(); }
  std::size_t accounts() const { return snapshot_.accounts.size(); }
  std::expected<InitialSyncSnapshot, LinkSyncErrorId> build_initial_sync_snapshot() override { return snapshot_; }
  std::expected<std::optional<OnlineUserRecord>, LinkSyncErrorId> read_online_user(std::string_view) override {
    return std::optional<OnlineUserRecord>{};
  }
  std::expected<std::optional<PointBalance>, LinkSyncErrorId> read_registered_balance(std::string_view,
                                                                                     std::string_view) override {
    return std::optional<PointBalance>{};
  }
  std::expected<PointBalances, LinkSyncErrorId> read_point_balances() override { return PointBalances{}; }
  std::expected<std::optional<RegisteredNotice>, LinkSyncErrorId> read_registered_notice(std::string_view) override {
    return std::optional<RegisteredNotice>{};
  }
  std::expected<OnlineNameListing, LinkSyncErrorId> list_online_names() override { return OnlineNameListing{}; }

 private:
  InitialSyncSnapshot snapshot_;
};

// `users` unregistered users online on alpha and `accounts` registered accounts, each with a
// password of its own.
InitialSyncSnapshot alpha_state(std::size_t users, std::size_t accounts) {
  std::array<std::uint8_t, 32> key_bytes{};
  key_bytes.fill(0x5a);
  auto key = std::make_shared<const security::ApplicationKey>(*security::ApplicationKey::from_bytes(key_bytes));
  InitialSyncSnapshot snapshot;
  snapshot.application_key = key;
  snapshot.settings.first_text = "alpha.example";
  snapshot.accounts.reserve(accounts);
  for (std::size_t i = 0; i < accounts; ++i) {
    accounts::LinkSyncAccount account;
    account.id.fill(0);
    account.id[0] = 0xa1;
    for (std::size_t b = 0; b < 4; ++b) account.id[15 - b] = static_cast<std::uint8_t>((i + 1) >> (8 * b));
    account.username = "member" + std::to_string(i);
    account.level = 1;
    const auto sealed = security::seal_with_application_key(*key, "password" + std::to_string(i));
    if (!sealed) bench_support::fail("an account password could not be sealed");
    account.password_ciphertext = sealed->bytes();
    account.downloads = i % 7;
    account.uploads = i % 11;
    account.last_seen = 1700000000 + i;
    account.created = 1600000000;
    account.created_by = "admin";
    account.last_set_by = "admin";
    snapshot.accounts.push_back(std::move(account));
  }
  const auto credential = security::slavanap_encode_password(protocol::SecretBytes(std::string_view("pw")));
  snapshot.online.reserve(users);
  for (std::size_t i = 0; i < users; ++i) {
    OnlineSessionView user;
    user.name = "user" + std::to_string(i);
    user.level = 1;
    user.secondary_text = "nap v1.05";
    user.ipv4_field = {1, 10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                       static_cast<std::uint8_t>(i)};
    user.link_credential = credential;
    user.share_count = i % 300;
    user.login_time = 1700000000;
    user.data_port = 6699;
    user.link_speed = 3;
    snapshot.online.push_back(std::move(user));
  }
  snapshot.online_user_count = users;
  return snapshot;
}

// Beta with empty registries and a fresh main.sqlite, its session of the link to alpha waiting
// for alpha's state.
struct Beta {
  Beta() {
    link_sync_inbound::InboundSyncServices services;
    services.registry = registry;
    services.directory = directory;
    services.channels = channel_membership::new_channel_registry(8192, protocol_text::ProtocolLocale::En);
    services.database = scratch.database();
    link_sync_inbound::StoreSlots slots;
    slots.limits = [] { return derive_link_sync_limits(kPayloadLimit, 65536, 1); };
    slots.find_ban = [database = scratch.database()](
                         std::string_view user, std::string_view address, std::int64_t now,
                         std::optional<std::span<const server_link_persistence::LinkBanRecord>> received) {
      return find_inbound_ban_in(database, user, address, now, received);
    };
    slots.apply_balance = [](LinkBalanceRecord) {};
    slots.apply_points_update = [](LinkGeneration, LinkServerId, std::string_view, std::int64_t) {};
    auto hook = std::make_shared<link_sync_inbound::InboundLinkSyncHook>(std::move(services), std::move(slots));
    runtime = std::make_shared<LinkRuntime>(LinkRuntimeParts{
        .identity = LinkIdentity("Korvane Server", "19", "", kBetaId, [] { return "beta.example"; }),
        .max_frame_length = kPayloadLimit,
        .database = scratch.database(),
        .sync_hook = std::move(hook)});
    auto [sender, receiver] = rt::mpsc::unbounded<LinkOutboundMessage>();
    writer_queue.emplace(std::move(receiver));
    LinkSession session = new_link_session(kGeneration, std::move(sender));
    session.state = LinkSessionState::AwaitingCommit;
    session.dialect = static_cast<std::uint8_t>(transport::LinkDialect::Korvane);
    {
      // Alpha published as beta's direct server, as its handshake leaves it.
      auto directory = runtime->directory().try_lock();
      if (!directory) bench_support::fail("beta's link directory");
      (*directory)->direct_servers[kAlphaLink] = DirectServerEntry{
          transport::ServerAnnouncement{.host = "alpha.example", .software = "Korvane Server 1.1.6",
                                        .server_name = "alpha.example", .link_id = kAlphaId, .port = 8888},
          kGeneration};
    }
    auto state = runtime->link_state().try_lock();
    if (!state) bench_support::fail("beta's link state");
    (*state)->max_frame_length = kPayloadLimit;
    (*state)->sessions.insert_or_assign(kAlphaLink, std::move(session));
    (*state)->topology.claimed_peer_names.insert(kAlphaLink);
    (*state)->topology.server_name_by_link_id[kAlphaId] = kAlphaLink;
    (*state)->topology.link_id_by_peer_name[kAlphaLink] = kAlphaId;
    (*state)->topology.link_ids_by_peer[kAlphaLink].insert(kAlphaId);
  }

  // Synchronized, with alpha's users in the remote-user directory and its accounts stored.
  bool holds(std::size_t users, std::size_t accounts) {
    {
      auto state = runtime->link_state().try_lock();
      if (!state || (*state)->sessions.at(kAlphaLink).state != LinkSessionState::Synchronized) return false;
    }
    const auto remote = directory->remote_users_of_link(kGeneration);
    const auto rows = accounts::count_users(scratch.database());
    return remote && remote->size() == users && rows && *rows == accounts;
  }

  bench_support::ScratchDatabase scratch;
  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  std::shared_ptr<LinkRuntime> runtime;
  std::optional<LinkOutboundReceiver> writer_queue;
};

// Two ends of one loopback TCP connection.
struct Loopback {
  explicit Loopback(boost::asio::io_context& context) : near(context), far(context) {
    tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    near.connect(acceptor.local_endpoint());
    far = acceptor.accept();
  }
  tcp::socket near;
  tcp::socket far;
};

struct ExchangeResult {
  double seconds = 0;         // from the start of alpha's synchronisation to the end of beta's commit
  double commit_seconds = 0;  // of that, from the statistics frame to the end of the commit
  double cpu_seconds = 0;     // of the whole process over the same span
  std::uint64_t bytes = 0;
  bool synchronized = false;
};

// Whether the commit ran, for the line when the frame loop ends without it.
std::atomic<bool> committed_once{false};
// When the statistics closing alpha's state reached the commit (steady clock ticks).
std::atomic<Clock::rep> commit_started{0};

// Beta's frame loop on one end; the commit's end is recorded as it returns.
rt::Awaitable<LinkCloseCode> serve_beta(Beta& beta, tcp::socket& socket, std::promise<Clock::time_point>& committed) {
  AsioLinkFrameSource source(socket);
  const LinkSyncLimits limits = derive_link_sync_limits(kPayloadLimit, 65536, 1);
  InitialStateCommit inner =
      initial_state_commit(InitialCommitContext{beta.runtime, kAlphaLink, kGeneration, kAlphaId, kBetaId});
  committed_once = false;
  InitialStateCommit timed = [inner, &committed](InitialCommitRequest request) -> rt::Awaitable<bool> {
    commit_started.store(Clock::now().time_since_epoch().count());
    const bool done = co_await inner(request);
    if (!done) std::fprintf(stderr, "beta's commit failed\n");
    committed_once = true;
    committed.set_value(Clock::now());
    co_return done;
  };
  LinkFrameLoopInputs loop{.runtime = beta.runtime,
                           .peer_name = kAlphaLink,
                           .generation = kGeneration,
                           .source = &source,
                           .max_payload_length = kPayloadLimit,
                           .initial_phase = kInitialPhase,
                           .peer_link_id = kAlphaId,
                           .own_link_id = kBetaId,
                           .big_endian_header = true,
                           .direction = LinkDirection::Inbound,
                           .dialect = transport::LinkDialect::Korvane,
                           .budget = {limits.frame_limit, limits.byte_budget, true},
                           .commit = std::move(timed),
                           .log = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }};
  const LinkCloseCode code = co_await serve_linked_server(std::move(loop));
  if (!committed_once) {
    std::fprintf(stderr, "beta's frame loop ended before the commit: close code %u\n", static_cast<unsigned>(code));
  }
  co_return code;
}

ExchangeResult run_exchange(rt::Runtime& threads, const std::shared_ptr<SnapshotSource>& source, bool compress) {
  Beta beta;
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto alpha = std::make_shared<LinkRuntime>(LinkRuntimeParts{
      .identity = LinkIdentity("Korvane Server", "19", "", kAlphaId, [] { return "alpha.example"; }),
      .max_frame_length = kPayloadLimit,
      .sync_source = source,
      .byte_counters = {.sent = sent}});
  Loopback wire(threads.context());
  auto [stop_sender, stop] = rt::watch::channel<bool>(false);
  std::promise<Clock::time_point> committed;
  auto commit_end = committed.get_future();
  const LinkSyncLimits limits = derive_link_sync_limits(kPayloadLimit, 65536, 1);

  const double cpu = process_cpu_seconds();
  const auto start = Clock::now();
  auto served = rt::spawn(threads.executor(), serve_beta(beta, wire.far, committed));
  AsioLinkEgressStream stream(wire.near);
  LinkInitialSyncInputs sync{.sync_timeout = kInitialPhase,
                             .runtime = alpha.get(),
                             .writer = &stream,
                             .peer_link_name = kBetaLink,
                             .generation = kGeneration,
                             .max_payload_length = kPayloadLimit,
                             .shutdown = std::move(stop),
                             .big_endian = true,
                             .accepted = true,
                             .compress = compress,
                             .peer_runs_korvane_server = true,
                             .dialect = transport::LinkDialect::Korvane,
                             .options = {.frame_limit = limits.frame_limit,
                                         .byte_limit = limits.byte_budget,
                                         .sync_bans = true,
                                         .sync_registered = true,
                                         .sync_blocks = false}};
  const LinkInitialSyncEnd end = rt::block_on(threads, link_initial_sync(std::move(sync)));
  if (end != LinkInitialSyncEnd::Sent) bench_support::fail("alpha's initial synchronisation was not sent");
  ExchangeResult result;
  if (commit_end.wait_for(kInitialPhase + std::chrono::seconds(5)) != std::future_status::ready) {
    bench_support::fail("beta never committed alpha's state");
  }
  const Clock::time_point end_of_commit = commit_end.get();
  result.seconds = std::chrono::duration<double>(end_of_commit - start).count();
  result.commit_seconds =
      std::chrono::duration<double>(end_of_commit - Clock::time_point(Clock::duration(commit_started.load()))).count();
  result.cpu_seconds = process_cpu_seconds() - cpu;
  result.bytes = sent->load();
  result.synchronized = beta.holds(source->users(), source->accounts());
  // The end of the connection ends beta's frame loop.
  boost::system::error_code ignored;
  wire.near.shutdown(tcp::socket::shutdown_both, ignored);
  (void)rt::block_on(threads, served.join());
  return result;
}

// `bytes` through a loopback connection: written in 64 KiB pieces on this thread, read on another.
double loopback_write_seconds(boost::asio::io_context& context, std::uint64_t bytes) {
  Loopback wire(context);
  std::thread reader([&] {
    std::vector<char> into(1 << 16);
    std::uint64_t left = bytes;
    while (left > 0) {
      boost::system::error_code error;
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, into.size()));
      const std::size_t got = wire.far.read_some(boost::asio::buffer(into.data(), wanted), error);
      if (error) break;
      left -= got;
    }
  });
  const std::vector<char> piece(1 << 16, 'x');
  const auto start = Clock::now();
  std::uint64_t left = bytes;
  while (left > 0) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    boost::asio::write(wire.near, boost::asio::buffer(piece.data(), now));
    left -= now;
  }
  reader.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_LinkInitialExchange(benchmark::State& state) {
  const bool compress = state.range(0) != 0;
  const std::size_t users = env_count("KORVANE_LINK_SYNC_USERS", 50'000);
  const std::size_t accounts = env_count("KORVANE_LINK_SYNC_ACCOUNTS", 50'000);
  static std::shared_ptr<SnapshotSource> source;
  static std::pair<std::size_t, std::size_t> built{};
  if (!source || built != std::pair{users, accounts}) {
    source = std::make_shared<SnapshotSource>(alpha_state(users, accounts));
    built = {users, accounts};
  }
  rt::Runtime threads{rt::RuntimeOptions{.io_threads = 2}};
  double exchange = 0;
  double commit = 0;
  double loopback = 0;
  double cpu = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const ExchangeResult result = run_exchange(threads, source, compress);
    if (!result.synchronized) bench_support::fail("beta is not synchronized with every user and account of alpha");
    state.SetIterationTime(result.seconds);
    exchange += result.seconds;
    commit += result.commit_seconds;
    loopback += loopback_write_seconds(threads.context(), result.bytes);
    cpu += result.cpu_seconds;
    bytes = result.bytes;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["users"] = static_cast<double>(users);
  state.counters["accounts"] = static_cast<double>(accounts);
  state.counters["bytes_sent"] = static_cast<double>(bytes);
  state.counters["loopback_ms"] = 1e3 * loopback / iterations;
  state.counters["commit_ms"] = 1e3 * commit / iterations;
  state.counters["ratio"] = loopback > 0 ? exchange / loopback : 0;
  state.counters["exchange_cpu_ms"] = 1e3 * cpu / iterations;
  state.counters["cpu_us_per_record"] = 1e6 * cpu / iterations / static_cast<double>(users + accounts);
}
BENCHMARK(BM_LinkInitialExchange)
    ->ArgName("compress")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
