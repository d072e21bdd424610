// The steps the whois and whowas commands share.

#include "commands/execution/lookups/whois_lookup_steps.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/replies/command_steps.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {

using session_registry::SessionSnapshot;

std::string whois_server_name(const ExecutionFrame& frame) {
  return runtime_bootstrap::own_server_name(frame.runtime());
}
std::string whois_server_alias(const ExecutionFrame& frame) {
  return runtime_bootstrap::server_alias(frame.runtime());
}

std::uint64_t whois_ipv4_number(const std::array<std::uint8_t, 5>& field) {
  if (field[0] != 1) return 0;
  return std::uint64_t{field[1]} | (std::uint64_t{field[2]} << 8) | (std::uint64_t{field[3]} << 16) |
         (std::uint64_t{field[4]} << 24);
}

void push_whois_notice(FrameList& frames, const ExecutionFrame& frame, const SessionCommand& command,
                       const SessionSnapshot& actor, std::optional<std::string> encoded) {
  if (!encoded) return;
  auto built = command_replies::build_notice_message_when_wanted(
      std::string_view(*encoded), command.notice_target, !actor.identity.hides_error,
      protocol::NoticeRecipient{static_cast<std::size_t>(frame.runtime().frame_limit), command.utf8});
  if (built) frames.push_back(std::move(*built));
}

rt::Awaitable<WhoisAccountLookup> whois_account_of(const ExecutionFrame& frame, std::string name) {
  if (!frame.runtime().login_auth) co_return WhoisAccountLookup{};
  auto looking = login_auth::find_account_last_seen(*frame.runtime().login_auth, std::move(name));
  auto found = co_await std::move(looking);
  if (!found) co_return WhoisAccountLookup{.failed = true};
  co_return WhoisAccountLookup{.account = std::move(*found)};
}

rt::Awaitable<std::expected<std::optional<session_registry::PresenceView>, session_registry::SessionRegistryError>>
whois_presence_of(const session_registry::SessionRegistry& registry, const std::string& folded) {
  auto reading = [&registry, &folded] { return registry.presence_view_of_user(folded); };
  co_return co_await rt::run_in_place(std::move(reading));
}

std::optional<SessionSnapshot> whois_requester(const ExecutionFrame& frame, const SessionCommand& command,
                                               std::string_view code) {
  auto actor = snapshot_acting_session(frame, command);
  if (actor) return std::move(*actor);
  if (actor.error() == ActingSessionMissing::Failed) {
    write_execution_line(frame, std::string(code) + "requester-snapshot");
  }
  return std::nullopt;
}

std::optional<std::string> whois_argument(const SessionCommand& command) {
  if (command.payload.view().empty()) return std::nullopt;
  return protocol::decode_wire_text(command.payload.view(), command.utf8);
}

}  // namespace korvane::command_execution
