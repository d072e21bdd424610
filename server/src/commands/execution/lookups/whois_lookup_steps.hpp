#pragma once
// What the whois and whowas commands share: the levels and degraded-line codes, the server's
// names, the requester and argument checks, the account and presence reads, and the common start
// of a lookup (kinds 87 and 88).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/execution/command_arms.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/session_registry/snapshots.hpp"
#include "storage/accounts/account_lookups.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}  // namespace korvane::session_registry

namespace korvane::command_execution {

inline constexpr std::uint8_t kWhoisLevelUser = 1;
inline constexpr std::uint8_t kWhoisLevelModerator = 2;
inline constexpr std::uint8_t kWhoisLevelConsole = 5;
inline constexpr std::string_view kWhoisDegraded = "KORVANE_WHOIS_DEGRADED ";
inline constexpr std::string_view kWhowasDegraded = "KORVANE_WHO_WAS_DEGRADED ";

std::string whois_server_name(const ExecutionFrame& frame);
std::string whois_server_alias(const ExecutionFrame& frame);

// The four address bytes read as a little-endian number; 0 without an IPv4 address.
std::uint64_t whois_ipv4_number(const std::array<std::uint8_t, 5>& field);

// A notice of the command: along its route, or as 404, left out when the requester hides ERROR
// messages and there is no route.
void push_whois_notice(FrameList& frames, const ExecutionFrame& frame, const SessionCommand& command,
                       const session_registry::SessionSnapshot& actor, std::optional<std::string> encoded);

// The account of a name: none without one or without the account service; the error when the
// lookup failed.
struct WhoisAccountLookup {
  bool failed = false;
  std::optional<accounts::AccountSummary> account;
};
rt::Awaitable<WhoisAccountLookup> whois_account_of(const ExecutionFrame& frame, std::string name);

// The user's presence as the registry holds it; its share count is read from the share store, so
// on the blocking pool.
rt::Awaitable<std::expected<std::optional<session_registry::PresenceView>, session_registry::SessionRegistryError>>
whois_presence_of(const session_registry::SessionRegistry& registry, const std::string& folded);

// The requester's snapshot, or the answer that ends the command: the failure's line and an
// empty list.
std::optional<session_registry::SessionSnapshot> whois_requester(const ExecutionFrame& frame,
                                                                 const SessionCommand& command, std::string_view code);

// The argument as client text; none when it is empty or does not decode.
std::optional<std::string> whois_argument(const SessionCommand& command);

// Kinds 87 and 88 share their start: the requester, then the argument, whose refusal is the
// wrong-number-of-arguments notice; the run of the kind answers the rest.
template <class Run>
ExecutionAnswer run_user_lookup(ExecutionFrame frame, SessionCommand command, std::string_view code) {
  auto actor = whois_requester(frame, command, code);
  if (!actor || !frame.runtime().session_registry) co_return FrameList{};
  auto nick = whois_argument(command);
  if (!nick) {
    FrameList frames;
    push_whois_notice(frames, frame, command, *actor,
                      protocol_text::render_wrong_number_of_arguments_text(frame.runtime().protocol_locale, command.utf8));
    co_return std::move(frames);
  }
  Run run(frame, command, std::move(*actor), std::move(*nick));
  auto answering = run.answer();
  auto frames = co_await std::move(answering);
  co_return std::move(frames);
}

}  // namespace korvane::command_execution
