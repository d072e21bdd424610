#include "commands/operator_standing/console_level_change.hpp"

#include <utility>

#include "arguments.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "commands/operator_standing/set_user_level.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::operator_standing {

rt::Awaitable<ConsoleLevelChange> run_console_level_change(StandingContext context, std::string target,
                                                           std::int64_t level) {
  if (!context.notices.console_nick) co_return ConsoleLevelChange::NoConsoleUser;
  std::string console = live_settings::read_console_nick(*context.notices.console_nick);
  if (console.empty()) co_return ConsoleLevelChange::NoConsoleUser;
  std::string level_text = std::to_string(level);
  // The target keeps a field of its own; only the text passed on to the links is an argument
  // line, with the name quoted so that a name holding a space is never read as two arguments.
  std::string payload = protocol::quote_wire_argument(target) + " " + level_text;
  SetUserLevelRequest request;
  request.actor_level = session_registry::kLevelConsole;
  request.actor_name = std::move(console);
  request.arguments = SetUserLevelArguments{std::move(target), std::move(level_text), std::move(payload)};
  request.utf8 = true;
  auto changing = set_user_level(std::move(context), std::move(request));
  const SetUserLevelOutcome outcome = co_await std::move(changing);
  switch (outcome.status) {
    case OperatorCommandStatus::Applied: co_return ConsoleLevelChange::Applied;
    case OperatorCommandStatus::Refused: co_return ConsoleLevelChange::Refused;
    case OperatorCommandStatus::Abandoned: break;
  }
  co_return ConsoleLevelChange::Abandoned;
}

}  // namespace korvane::operator_standing
