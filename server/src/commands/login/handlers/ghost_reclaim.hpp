#pragma once
// Reclaiming a nickname from a ghost at login: a session left behind by a dead connection still
// holds the nickname the same client logs in with again. The old session is probed with a
// liveness ping (751 "server"); when it does not answer in time it is killed (ghost_kill.hpp)
// and the new login takes the name.
//
// Only a registered account's session is reclaimed, and only for a claimant that proved it owns
// the account: the login pipeline verified the account's password, or the password matches the
// one the holder logged in with. A holder whose client never answered a liveness probe stays,
// since its silence proves nothing. The wait is the smaller of the probe reply timeout and half
// the time left before the login deadline (0 once the deadline has passed); a full old queue
// counts as no answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/accounts/login_address.hpp"
#include "commands/login/handlers/ghost_kill.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/oneshot.hpp"
#include "secret.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::login_handlers {

struct ConnectionPorts {
  std::uint16_t peer = 0;
  std::uint16_t local = 0;
};

// How the claimant proved itself.
struct ClaimantProof {
  bool account_password_verified = false;          // the pipeline checked the stored account
  std::optional<protocol::SecretBytes> password;   // as sent, for an unregistered holder
};

// The new login that claims the nickname.
struct GhostClaim {
  std::string nickname;
  accounts::LoginAddress address;
  ConnectionPorts ports;
  session_registry::UserEgress connection;  // the new connection's egress: its closing ends every wait
  std::chrono::steady_clock::time_point login_deadline;
  ClaimantProof proof;
};

// One holder terminal: the entry copy and its connection's ports (zero when not known).
struct GhostHolder {
  session_registry::SessionSnapshot session;
  ConnectionPorts ports;
};

struct GhostProbeSettings {
  std::chrono::milliseconds reply_timeout{5000};
  GhostKillLinks links;
};

enum class GhostProbeResult : std::uint8_t { Reclaimed = 0, HolderStays = 1, NewConnectionClosed = 2 };

// The probe's wait: min(reply timeout, half the time left), 0 when no time is left.
std::chrono::milliseconds ghost_probe_wait(std::chrono::milliseconds reply_timeout,
                                                          std::chrono::steady_clock::duration time_left);

// What the wait for the holder's answer to a queued probe came to.
enum class ProbeAnswer : std::uint8_t { Pong, OldEnded, NoAnswer, NewClosed };

// Waits up to `wait` for the answer on `reply` (a dropped reply: the old session ended) or the
// new connection's closing. An answer that is already there when the wait runs out still
// counts, a wait of 0 included.
rt::Awaitable<ProbeAnswer> await_probe_answer(rt::oneshot::Receiver<void>& reply, std::chrono::milliseconds wait,
                                              const session_registry::UserEgress& connection);

// Whether the claimant proved it owns the holder's name (see the file comment).
bool claimant_authenticated(const session_registry::SessionRegistry& registry,
                            const session_registry::SessionHandle& holder, const ClaimantProof& proof);

// Whether the holder's address is the claimant's (an IPv4-mapped address counts as IPv4).
bool same_client_address(const session_registry::PeerAddress& holder, const accounts::LoginAddress& claimant);

// Probes one holder terminal and, when it stays silent, kills it and waits for its end. Writes
// one "KORVANE_GHOST_RECLAIM_<outcome>" line per probe that reached an outcome.
rt::Awaitable<GhostProbeResult> probe_ghost_session(const LoginHandlerContext& context,
                                                    const GhostProbeSettings& settings, const GhostHolder& holder,
                                                    const GhostClaim& claim);

// What the reservation of a held nickname came to.
struct NickReserved {
  session_registry::SessionHandle handle;
};
struct NickRefused {
  session_registry::SessionRegistryError error;  // UsernameUnavailable or LockPoisoned
};
struct HolderRemains {};
using NickReservation = std::variant<NickReserved, NickRefused, HolderRemains>;

// Whether the guild still lists the nickname; none: no guild presence to consult.
using GuildPresenceCheck = std::function<bool(std::string_view nickname)>;

// The nickname is held by one known terminal. A local holder at the claimant's address (not the
// console) is probed; after a reclaim the name is checked again and reserved for `new_session`
// under the registry's login-ownership lock. Any other holder remains.
rt::Awaitable<NickReservation> reclaim_or_reserve_login_nick(const LoginHandlerContext& context,
                                                             const GhostProbeSettings& settings,
                                                             user_lookup::UserTerminal holder,
                                                             ConnectionPorts holder_ports,
                                                             session_registry::SessionId new_session,
                                                             const GhostClaim& claim, GuildPresenceCheck guild);

// Multi-login: probes every terminal of the user at the claimant's address in turn; true when at
// least one was reclaimed. Stops at once when the new connection closes. When the user's
// terminals cannot be listed ("KORVANE_MULTI_LOGIN_DEGRADED error_id=terminal-lookup") only
// `holder`, the terminal found holding the name, is tried.
rt::Awaitable<bool> probe_same_address_terminals(const LoginHandlerContext& context,
                                                 const GhostProbeSettings& settings, std::string name_key,
                                                 const session_registry::SessionSnapshot& holder,
                                                 const GhostClaim& claim);

// The nickname is held by a user logged in on several terminals: every terminal at the
// claimant's address is probed (probe_same_address_terminals); after a reclaim the name is
// checked again and reserved for `new_session` under the login-ownership lock. Without a
// reclaim the holder remains.
rt::Awaitable<NickReservation> reclaim_or_reserve_user_terminals(const LoginHandlerContext& context,
                                                                 const GhostProbeSettings& settings,
                                                                 std::string name_key,
                                                                 session_registry::SessionSnapshot holder,
                                                                 session_registry::SessionId new_session,
                                                                 const GhostClaim& claim, GuildPresenceCheck guild);

}  // namespace korvane::login_handlers
