#include "guild/connection/guild_outbound_task.hpp"

#include <random>

#include <fmt/format.h>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/connection/guild_accept_path.hpp"
#include "guild/handshake/guild_handshake_frames.hpp"
#include "guild/service/guild_connection_events.hpp"
#include "guild/wire/guild_fields.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/runtime/shared_context.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint64_t kBackoffBase = 30;
constexpr std::uint64_t kBackoffCap = 600;
// A peer that was not listening (servers started together, or one starting again) is tried again
// after 1, 2, 4, 8 and 16 s before the usual back-off takes over.
constexpr std::uint32_t kShortRetries = 5;
constexpr std::string_view kConnectFailed = "connect-failed";

// A short retry waits up to a second more, drawn at random: peers started together, whose first
// dials all failed, then dial one after the other instead of crossing at the same instant.
std::chrono::milliseconds short_retry_spread(std::uint64_t delay) {
  if (delay >= kBackoffBase) return std::chrono::milliseconds(0);
  thread_local std::minstd_rand draw{std::random_device{}()};
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 999)(draw));
}

GuildDialDecision wait_decision() { return GuildDialDecision{GuildDialDecisionKind::Wait, 0}; }

GuildDialDecision decide(GuildPeerEntry& entry, bool name_usable, bool ineligible) {
  if (!entry.config.enabled || entry.live || entry.dialing) {
    entry.retry_time.reset();
    return wait_decision();
  }
  if (!name_usable || ineligible) {
    entry.last_error = name_usable ? "cluster-ineligible" : "local-server-name-unusable";
    entry.retry_time.reset();
    return wait_decision();
  }
  if (entry.connect_now || !entry.dialled_before) {
    entry.connect_now = false;
    entry.retry_time.reset();
    return GuildDialDecision{GuildDialDecisionKind::Dial, 0};
  }
  if (!entry.config.auto_reconnect) {
    entry.retry_time.reset();
    return wait_decision();
  }
  std::uint64_t delay = guild_backoff_seconds(entry.consecutive_failures);
  if (entry.last_close_reason && entry.last_close_reason->detail == kConnectFailed) {
    delay = guild_refused_connect_backoff_seconds(entry.consecutive_failures);
  }
  if (entry.last_close_reason) {
    switch (entry.last_close_reason->code) {
      case 2:
      case 3:
      case 5:
      case 6:
      case 7:
      case 10:
      case 12: entry.retry_time.reset(); return wait_decision();
      case 1: delay = kGuildShutdownRetrySeconds; break;
      default: break;
    }
  }
  entry.retry_time = guild_unix_now() + delay;
  return GuildDialDecision{GuildDialDecisionKind::Dial, delay};
}

// Whether the task goes on after the wake-up: false when the stop changed or its sender is gone.
rt::Awaitable<bool> wait_for_wake(rt::Notify& wake, rt::watch::Receiver<bool>& stop) {
  auto woke = co_await rt::select_random(wake.notified(), stop.changed_branch());
  co_return woke.index() == 0;
}

// One attempt: the handshake under its limit and, on success, the served connection. The
// failure to record, none after a served connection.
rt::Awaitable<std::optional<GuildDisconnectReason>> attempt(std::shared_ptr<GuildService> service,
                                                            const GuildDialPlan& plan, GuildConnectionTimes times) {
  record_guild_connection_event(*service, GuildConnectionEventKind::Dialing, plan.hostname, GuildDirection::Outbound,
                                std::nullopt);
  auto outcome = co_await guild_handshake_within(kGuildHandshakeLimit, guild_handshake_as_initiator(*service, plan));
  if (!outcome) {
    GuildDisconnectReason timeout{"handshake-timeout", GuildReasonSource::Network, guild_unix_now(), 8};
    record_guild_connection_event(*service, GuildConnectionEventKind::Failed, plan.hostname, GuildDirection::Outbound,
                                  timeout);
    co_return timeout;
  }
  if (!*outcome) {
    GuildDisconnectReason failure = outcome->error().reason;
    service->write_line(fmt::format("KORVANE_GUILD_HANDSHAKE_REFUSED direction=outbound peer={} reason={} by={} detail={}",
                                    plan.hostname, failure.code, guild_reason_source_word(failure.source),
                                    guild_log_text(failure.detail)));
    const auto kind = failure.source == GuildReasonSource::Network ? GuildConnectionEventKind::Failed
                                                                   : GuildConnectionEventKind::Refused;
    record_guild_connection_event(*service, kind, plan.hostname, GuildDirection::Outbound, failure);
    co_return failure;
  }
  auto [identity, stream] = std::move(**outcome);
  co_await serve_guild_peer_connection(service, std::move(stream), std::move(identity), times);
  co_return std::nullopt;
}

}  // namespace

std::uint64_t guild_backoff_seconds(std::uint32_t consecutive_failures) {
  const std::uint32_t k = consecutive_failures == 0 ? 0 : consecutive_failures - 1;
  const std::uint64_t m = k < 32 ? (std::uint64_t{1} << k) : 4294967295u;
  return m <= 20 ? kBackoffBase * m : kBackoffCap;
}

std::uint64_t guild_refused_connect_backoff_seconds(std::uint32_t consecutive_failures) {
  if (consecutive_failures == 0) return 1;
  if (consecutive_failures <= kShortRetries) return std::uint64_t{1} << (consecutive_failures - 1);
  return guild_backoff_seconds(consecutive_failures - kShortRetries);
}

GuildDialDecision next_guild_dial_decision(GuildService& service, std::string_view key,
                                           const std::shared_ptr<rt::Notify>& wake) {
  const bool name_usable = is_valid_guild_server_name(read_guild_local_identity(service).server_name);
  const bool ineligible = guild_cluster_ineligible(service);
  auto decided = with_guild_peer_table(service, [&](GuildPeerTable& table) {
    auto found = table.entries.find(key);
    if (found == table.entries.end() || found->second.wake != wake) return GuildDialDecision{};
    return decide(found->second, name_usable, ineligible);
  });
  return decided ? *decided : GuildDialDecision{};
}

std::optional<GuildDialPlan> take_guild_dial_plan(GuildService& service, std::string_view key) {
  auto taken = with_guild_peer_table(service, [&](GuildPeerTable& table) -> std::optional<GuildDialPlan> {
    auto found = table.entries.find(key);
    if (found == table.entries.end()) return std::nullopt;
    GuildPeerEntry& entry = found->second;
    if (!entry.config.enabled || entry.live || entry.dialing) return std::nullopt;
    entry.dialing = true;
    entry.dialled_before = true;
    entry.retry_time.reset();
    return GuildDialPlan(entry.config);
  });
  if (!taken) return std::nullopt;
  return std::move(*taken);
}

void record_guild_dial_outcome(GuildService& service, std::string_view key,
                               const std::optional<GuildDisconnectReason>& failure) {
  (void)with_guild_peer_table(service, [&](GuildPeerTable& table) {
    auto found = table.entries.find(key);
    if (found == table.entries.end()) return;
    GuildPeerEntry& entry = found->second;
    entry.dialing = false;
    if (!failure) return;
    if (entry.consecutive_failures < 4294967295u) ++entry.consecutive_failures;
    entry.last_error = failure->detail;
    if (!entry.live) entry.last_close_reason = *failure;
  });
}

rt::Awaitable<void> connect_guild_peer(std::weak_ptr<GuildService> weak, std::string key,
                                       std::shared_ptr<rt::Notify> wake, rt::watch::Receiver<bool> stop,
                                       GuildConnectionTimes times) {
  while (true) {
    if (stop.borrow()) co_return;
    GuildDialDecision decision;
    {
      auto service = weak.lock();
      if (!service) co_return;
      decision = next_guild_dial_decision(*service, key, wake);
    }
    if (decision.kind == GuildDialDecisionKind::Stop) co_return;
    if (decision.kind == GuildDialDecisionKind::Wait) {
      if (!co_await wait_for_wake(*wake, stop)) co_return;
      continue;
    }
    if (decision.delay > 0) {
      const auto sleep = std::chrono::seconds(decision.delay) + short_retry_spread(decision.delay);
      auto waited = co_await rt::select_random(rt::sleep_branch(sleep), wake->notified(), stop.changed_branch());
      if (waited.index() == 2) co_return;
      if (waited.index() == 1) continue;
    }
    auto service = weak.lock();
    if (!service) co_return;
    std::optional<GuildDialPlan> plan = take_guild_dial_plan(*service, key);
    if (!plan) continue;
    auto failure = co_await attempt(service, *plan, times);
    plan.reset();  // the key copy is wiped as it goes
    record_guild_dial_outcome(*service, key, failure);
  }
}

void install_guild_outbound_tasks(const std::shared_ptr<GuildService>& service, rt::IoContextRef where,
                                  GuildConnectionTimes times) {
  std::weak_ptr<GuildService> weak = service;
  auto start = std::make_shared<const GuildOutboundStart>(
      [weak, where, times](std::string key, std::shared_ptr<rt::Notify> wake) {
        auto held = weak.lock();
        if (!held) return;
        // Each peer's task lives on one connection context, as an accepted peer's connection
        // does: its socket's completions, its reader's hand-over to the connection task and the
        // deliveries that follow stay on that context's one thread, where the main context would
        // wake whichever io thread sleeps for each of them.
        const rt::IoContextRef home(rt::connection_context(rt::shared_context(where).context()));
        (void)rt::spawn(home, connect_guild_peer(weak, std::move(key), std::move(wake), held->subscribe_stop(), times));
      });
  (void)service->outbound_start().fill(std::move(start));
}

}  // namespace korvane::guild
