// The administrator's cloak toggle: the stored account read on the blocking pool, the online
// sessions switched as the console user, then the stored bit written.

#include "commands/moderation/cloak_toggle.hpp"

#include <optional>
#include <string>
#include <utility>

#include "commands/login/auth_service/login_auth_service.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::moderation {

std::string_view cloak_toggle_error_name(CloakToggleError error) {
  switch (error) {
    case CloakToggleError::NotFound:
      return "not-found";
    case CloakToggleError::NotEligible:
      return "not-eligible";
    case CloakToggleError::Failed:
      break;
  }
  return "failed";
}

operator_notices::TerminalNoticeContext terminal_notice_context(const ModerationContext& context,
                                                                operator_notices::LinkTextRelay* links) {
  return operator_notices::TerminalNoticeContext{
      .notices = context.notices(),
      .directory = context.standing.directory,
      .link_route_hook = nullptr,
      .channels = context.standing.channels ? &*context.standing.channels : nullptr,
      .links = links,
      .guild = context.guild_presence.get()};
}

rt::Awaitable<std::expected<bool, CloakToggleError>> toggle_user_cloak(ModerationContext context,
                                                                     accounts::AccountId id) {
  using Outcome = std::expected<bool, CloakToggleError>;
  using Read = std::expected<std::optional<accounts::RegisteredUser>, db::StoreError>;
  if (!context.standing.accounts || !context.notices().registry) {
    co_return Outcome(std::unexpect, CloakToggleError::Failed);
  }
  const db::MainDatabase database = context.standing.accounts->database();
  auto reading = rt::run_blocking([database, id]() -> Read {
    auto name = accounts::find_registered_username_by_id(database, id);
    if (!name) return std::unexpected(name.error());
    if (!*name) return std::optional<accounts::RegisteredUser>{};
    return accounts::find_registered_user_by_key(database, encoding::lowercase_chars(**name));
  });
  auto read = co_await std::move(reading);
  if (!read) co_return Outcome(std::unexpect, CloakToggleError::Failed);
  if (!*read) co_return Outcome(std::unexpect, CloakToggleError::NotFound);
  const accounts::RegisteredUser user = std::move(**read);
  if (user.level < kLevelModerator) co_return Outcome(std::unexpect, CloakToggleError::NotEligible);

  bool cloaked = (user.state_bits & accounts::kCloakBit) == 0;
  auto online = context.notices().registry->lookup_user_sessions(encoding::lowercase_chars(user.username));
  if (!online) co_return Outcome(std::unexpect, CloakToggleError::Failed);
  if (!online->empty()) {
    if (!context.notices().console_nick || operator_notices::console_nickname(context.notices()).empty()) {
      co_return Outcome(std::unexpect, CloakToggleError::Failed);
    }
    const auto links = context.link_text.lock();
    switch (operator_notices::cloak_user(terminal_notice_context(context, links.get()), user.username)) {
      case operator_notices::CloakOutcome::Cloaked:
        cloaked = true;
        break;
      case operator_notices::CloakOutcome::Uncloaked:
        cloaked = false;
        break;
      case operator_notices::CloakOutcome::NoSuchUser:
        co_return Outcome(std::unexpect, CloakToggleError::NotFound);
      case operator_notices::CloakOutcome::NotEligible:
        co_return Outcome(std::unexpect, CloakToggleError::NotEligible);
      case operator_notices::CloakOutcome::NotLocal:
      case operator_notices::CloakOutcome::Unavailable:
        co_return Outcome(std::unexpect, CloakToggleError::Failed);
    }
  }
  auto storing = rt::run_blocking([database, id = user.id, cloaked] {
    return accounts::set_account_cloak_flag(database, id, cloaked);
  });
  auto stored = co_await std::move(storing);
  if (!stored) co_return Outcome(std::unexpect, CloakToggleError::Failed);
  co_return cloaked;
}

}  // namespace korvane::moderation
