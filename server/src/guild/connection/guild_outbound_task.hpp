#pragma once
// The outbound connection task of one guild peer: it decides when to dial (at once the first
// time or on an administrator's request, after a back-off that grows with the failures, after
// half an hour when the peer shut down, or not until woken after a refusal that a retry cannot
// mend), dials through the initiator handshake under a 30-second limit, serves the connection
// while it lasts and records how the attempt ended. It ends when its entry leaves the table (or
// is replaced), when the service is gone or when the service stops. The table mutex is taken by
// the decision, the plan and the outcome, each alone.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "guild/connection/guild_peer_connection.hpp"
#include "guild/handshake/guild_initiator.hpp"
#include "guild/service/guild_service.hpp"
#include "rt/tasks/io_context_ref.hpp"

namespace korvane::guild {

inline constexpr std::chrono::seconds kGuildHandshakeLimit{30};
inline constexpr std::uint64_t kGuildShutdownRetrySeconds = 1800;

enum class GuildDialDecisionKind : std::uint8_t { Stop, Wait, Dial };
struct GuildDialDecision {
  GuildDialDecisionKind kind = GuildDialDecisionKind::Stop;
  std::uint64_t delay = 0;  // seconds, for Dial
  friend bool operator==(const GuildDialDecision&, const GuildDialDecision&) = default;
};

// 30 s doubling from the second failure on, at most 600 s.
std::uint64_t guild_backoff_seconds(std::uint32_t consecutive_failures);
// After a dial the peer refused at connect (nothing listening yet): 1, 2, 4, 8 and 16 s, then
// the back-off above counted from the sixth failure, so that servers started together form
// within seconds and a peer that is down is not dialled more often than the usual back-off
// allows after the first half minute.
std::uint64_t guild_refused_connect_backoff_seconds(std::uint32_t consecutive_failures);

// `wake` is the handle the task was started with: an entry that holds another one is a newer
// entry of the same key, whose own task dials it.
GuildDialDecision next_guild_dial_decision(GuildService& service, std::string_view key,
                                           const std::shared_ptr<rt::Notify>& wake);
std::optional<GuildDialPlan> take_guild_dial_plan(GuildService& service, std::string_view key);
void record_guild_dial_outcome(GuildService& service, std::string_view key,
                               const std::optional<GuildDisconnectReason>& failure);

rt::Awaitable<void> connect_guild_peer(std::weak_ptr<GuildService> service, std::string key,
                                       std::shared_ptr<rt::Notify> wake, rt::watch::Receiver<bool> stop,
                                       GuildConnectionTimes times = {});

// Fills the service's outbound-start slot: each new peer entry gets its task on a connection
// context of `where`'s runtime (on `where` itself when that runtime has none).
void install_guild_outbound_tasks(const std::shared_ptr<GuildService>& service, rt::IoContextRef where,
                                  GuildConnectionTimes times = {});

}  // namespace korvane::guild
