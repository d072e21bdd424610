// The management backend's operations, each a structured request to one moderation operation
// acting as the console user, and the mapping of its outcome.

#include "admin/operations/management/moderation_backend.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "admin/operations/management/lists/online_page.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/moderation/ban_commands.hpp"
#include "commands/moderation/cloak_toggle.hpp"
#include "commands/moderation/kill_and_nuke.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "commands/moderation/register_user.hpp"
#include "commands/moderation/unregister_user.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/terminals/terminal_notices.hpp"
#include "commands/operator_standing/console_level_change.hpp"
#include "commands/operator_standing/user_muzzle.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "commands/text_arguments/text_commands.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/accounts/credentials/generated_password_settings.hpp"
#include "storage/accounts/credentials/login_credential_lookup.hpp"
#include "storage/accounts/friend_accounts.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/ban_text_rules.hpp"

namespace korvane::admin_management {
namespace {

using moderation::ModerationContext;
using moderation::ModerationOutcome;
using moderation::OperatorCommandResult;
using Context = std::shared_ptr<const ModerationContext>;

ManagementChangeResult change_result(ModerationOutcome outcome) {
  switch (outcome) {
    case ModerationOutcome::Applied: return ManagementChangeResult::Done;
    case ModerationOutcome::AlreadyPresent: return ManagementChangeResult::Conflict;
    case ModerationOutcome::Refused: return ManagementChangeResult::Rejected;
    case ModerationOutcome::Failed: break;
  }
  return ManagementChangeResult::Unavailable;
}

// The password generated for `name`: none while generated passwords are off; a store or digest
// failure is an error. Blocking.
std::expected<std::optional<protocol::SecretBytes>, db::StoreError> generated_password_for(
    const db::MainDatabase& database, std::string_view name) {
  auto enabled = accounts::generated_passwords_enabled(database);
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  if (!*enabled) return std::optional<protocol::SecretBytes>();
  auto secret = accounts::load_or_create_generated_password_secret(database);
  if (!secret) return std::unexpected(std::move(secret.error()));
  const auto key = secret->expose();
  auto password = accounts::generate_password(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()), name);
  if (!password) return std::unexpected(std::move(password.error()));
  return std::optional<protocol::SecretBytes>(std::move(*password));
}

RegisteredUserOutcome registered_outcome(ManagementChangeResult result) {
  switch (result) {
    case ManagementChangeResult::Done: return RegisteredUserOutcome::Success;
    case ManagementChangeResult::NotFound: return RegisteredUserOutcome::NotFound;
    case ManagementChangeResult::Rejected:
    case ManagementChangeResult::Conflict: return RegisteredUserOutcome::Rejected;
    case ManagementChangeResult::Unavailable: break;
  }
  return RegisteredUserOutcome::Unavailable;
}

// The console user as the acting operator; none while it has no nickname.
std::optional<moderation::ModerationActor> console_actor(const ModerationContext& context) {
  std::string name = operator_notices::console_nickname(context.notices());
  if (name.empty()) return std::nullopt;
  return moderation::ModerationActor{.level = moderation::kLevelConsole, .name = std::move(name), .utf8 = true};
}

// Whether anybody of the name is online here; none when the registry cannot be read.
std::optional<bool> is_online(const ModerationContext& context, std::string_view name) {
  const auto& registry = context.notices().registry;
  if (!registry) return std::nullopt;
  auto sessions = registry->lookup_user_sessions(encoding::lowercase_chars(name));
  if (!sessions) return std::nullopt;
  return !sessions->empty();
}

moderation::TargetUserCommand target_command(moderation::ModerationActor actor, std::string name, std::string payload) {
  return moderation::TargetUserCommand{.actor = std::move(actor), .target = std::move(name), .payload = std::move(payload)};
}

// The payload of a kill or a muzzle as a client sends it: the name, then the reason when there is one.
std::string reasoned_payload(const std::string& name, std::string_view reason) {
  if (reason.empty()) return name;
  return name + " " + std::string(reason);
}

// Each task below owns its arguments: run_to_end lets it finish when the request is gone.

rt::Awaitable<UserChangeOutcome> level_change_task(ModerationContext context, std::string name, std::uint8_t level) {
  auto changing = operator_standing::run_console_level_change(context.standing, std::move(name), level);
  const operator_standing::ConsoleLevelChange changed = co_await std::move(changing);
  switch (changed) {
    case operator_standing::ConsoleLevelChange::Applied: co_return UserChangeOutcome{ManagementChangeResult::Done, {}};
    case operator_standing::ConsoleLevelChange::Refused: co_return UserChangeOutcome{ManagementChangeResult::Rejected, {}};
    case operator_standing::ConsoleLevelChange::Abandoned:
    case operator_standing::ConsoleLevelChange::NoConsoleUser: break;
  }
  co_return UserChangeOutcome{};
}

rt::Awaitable<UserChangeOutcome> muzzle_task(ModerationContext context, moderation::ModerationActor actor, std::string name,
                                         operator_standing::MuzzleKind kind, std::string payload) {
  operator_standing::MuzzleRequest request{.actor_level = actor.level,
                                           .actor_name = actor.name,
                                           .arguments = operator_standing::MuzzleArguments{name, std::move(payload), kind},
                                           .utf8 = true};
  auto muzzling = operator_standing::muzzle_user(context.standing, std::move(request));
  const operator_standing::MuzzleOutcome muzzled = co_await std::move(muzzling);
  switch (muzzled.status) {
    case operator_standing::OperatorCommandStatus::Applied:
      co_return UserChangeOutcome{ManagementChangeResult::Done,
                              muzzled.state == operator_standing::MuzzleState::Muzzled};
    case operator_standing::OperatorCommandStatus::Refused:
      co_return UserChangeOutcome{ManagementChangeResult::Rejected, {}};
    case operator_standing::OperatorCommandStatus::Abandoned: break;
  }
  co_return UserChangeOutcome{};
}

rt::Awaitable<UserChangeOutcome> cloak_task(ModerationContext context, AccountIdBytes id) {
  auto toggling = moderation::toggle_user_cloak(std::move(context), id);
  const auto toggled = co_await std::move(toggling);
  if (toggled) co_return UserChangeOutcome{ManagementChangeResult::Done, *toggled};
  switch (toggled.error()) {
    case moderation::CloakToggleError::NotFound: co_return UserChangeOutcome{ManagementChangeResult::NotFound, {}};
    case moderation::CloakToggleError::NotEligible: co_return UserChangeOutcome{ManagementChangeResult::Rejected, {}};
    case moderation::CloakToggleError::Failed: break;
  }
  co_return UserChangeOutcome{};
}

UserChangeOutcome online_cloak(const ModerationContext& context, std::string_view name) {
  const auto links = context.link_text.lock();
  switch (operator_notices::cloak_user(moderation::terminal_notice_context(context, links.get()), name)) {
    case operator_notices::CloakOutcome::Cloaked: return UserChangeOutcome{ManagementChangeResult::Done, true};
    case operator_notices::CloakOutcome::Uncloaked: return UserChangeOutcome{ManagementChangeResult::Done, false};
    case operator_notices::CloakOutcome::NoSuchUser: return UserChangeOutcome{ManagementChangeResult::NotFound, {}};
    case operator_notices::CloakOutcome::NotEligible: return UserChangeOutcome{ManagementChangeResult::Rejected, {}};
    case operator_notices::CloakOutcome::NotLocal:
    case operator_notices::CloakOutcome::Unavailable: break;
  }
  return UserChangeOutcome{};
}

class ModerationBackend final : public AdminManagementBackend {
 public:
  ModerationBackend(Context context, std::optional<db::MainDatabase> passwords)
      : context_(std::move(context)), passwords_(std::move(passwords)) {}

  std::shared_ptr<AdminManagementBackend> for_operator(std::string operator_name) const override {
    auto named = std::make_shared<ModerationContext>(*context_);
    named->standing.notices.acting_operator = std::move(operator_name);
    return std::make_shared<ModerationBackend>(std::move(named), passwords_);
  }

  rt::Awaitable<RegisterUserResult> register_user(std::string name, protocol::SecretBytes password,
                                                  std::uint8_t level) override {
    const auto mode = context_->user_name_mode ? context_->user_name_mode() : accounts::UserNameMode::Ascii;
    if (const auto refusal = registration_name_refusal(name, mode)) {
      co_return RegisterUserResult{RegisteredUserOutcome::Rejected, std::nullopt, refusal};
    }
    std::optional<protocol::SecretBytes> issued;
    if (password.empty()) {
      // An account without a password gets the one generated for its name, while generated
      // passwords are on.
      if (!passwords_) co_return RegisterUserResult{RegisteredUserOutcome::Rejected, std::nullopt};
      auto generating = rt::run_blocking([database = *passwords_, name]() { return generated_password_for(database, name); });
      auto generated = co_await std::move(generating);
      if (!generated) co_return RegisterUserResult{};
      if (!*generated) co_return RegisterUserResult{RegisteredUserOutcome::Rejected, std::nullopt};
      password = std::move(**generated);
      issued = password;
    }
    auto actor = console_actor(*context_);
    if (!actor) co_return RegisterUserResult{};
    // A typed password the register command would refuse is refused here by its rule, so that
    // the administrator learns which: the same checks, in the console user's encoding.
    if (!issued) {
      const std::string_view typed = password.expose().view();
      const auto& minimum = context_->password_minimum_length;
      if (minimum && !text_arguments::password_meets_minimum(*minimum, typed, actor->utf8)) {
        co_return RegisterUserResult{RegisteredUserOutcome::Rejected, std::nullopt, std::nullopt,
                                     PasswordRuleRefusal{PasswordRule::MinLength, minimum->load()}};
      }
      if (!operator_notices::is_password_permitted(context_->password_deny_list.get(), typed, name, actor->utf8)) {
        co_return RegisterUserResult{RegisteredUserOutcome::Rejected, std::nullopt, std::nullopt,
                                     PasswordRuleRefusal{PasswordRule::NotPermitted}};
      }
    }
    moderation::RegisterUserCommand command{
        .actor = std::move(*actor),
        .message = moderation::admin_registration_message(std::move(name), std::string(password.expose().view()),
                                                          level)};
    auto registering = moderation::run_to_end([context = *context_, command = std::move(command)]() mutable {
      return moderation::execute_register_user(std::move(context), std::move(command));
    });
    const OperatorCommandResult registered = co_await std::move(registering);
    // An existing account is a refusal here: the name is taken.
    const ManagementChangeResult result = change_result(registered.outcome);
    const RegisteredUserOutcome outcome = registered_outcome(result);
    if (outcome != RegisteredUserOutcome::Success) issued.reset();
    // An existing account is the one refusal the command tells apart: the name is taken.
    std::optional<RegistrationRefusal> refusal;
    if (registered.outcome == ModerationOutcome::AlreadyPresent) refusal = RegistrationRefusal::NameTaken;
    co_return RegisterUserResult{outcome, std::move(issued), refusal};
  }

  rt::Awaitable<RegisteredUserOutcome> set_user_level(std::string user_name, std::uint8_t level) override {
    auto changing = moderation::run_to_end([context = *context_, name = std::move(user_name), level]() mutable {
      return level_change_task(std::move(context), std::move(name), level);
    });
    const UserChangeOutcome changed = co_await std::move(changing);
    co_return registered_outcome(changed.result);
  }

  rt::Awaitable<AddBanOutcome> add_ban_entry(std::string target, std::optional<std::uint64_t> duration_secs,
                                             std::string reason) override {
    auto actor = console_actor(*context_);
    if (!actor) co_return AddBanOutcome::Unavailable;
    std::uint64_t timeout = 0;
    if (duration_secs) {
      timeout = *duration_secs;
    } else {
      auto reading = moderation::read_default_ban_timeout(*context_);
      timeout = co_await std::move(reading);
    }
    if (timeout != 0 && (timeout < 60 || timeout > std::numeric_limits<std::int32_t>::max())) {
      co_return AddBanOutcome::DurationRefused;
    }
    moderation::BanRequest request{.actor_name = std::move(actor->name),
                                   .target = target,
                                   .timeout = static_cast<std::int64_t>(timeout),
                                   .reason = std::string(open_nap_settings::trim_white_space(reason)),
                                   .utf8 = true};
    auto banning = moderation::run_to_end([context = *context_, request = std::move(request)]() mutable {
      return moderation::place_ban(std::move(context), std::move(request));
    });
    const OperatorCommandResult banned = co_await std::move(banning);
    switch (banned.outcome) {
      case ModerationOutcome::Applied: co_return AddBanOutcome::Success;
      case ModerationOutcome::AlreadyPresent: co_return AddBanOutcome::BanExists;
      case ModerationOutcome::Refused:
        if (bans::is_wildcard_address_pattern(target)) co_return AddBanOutcome::TargetRefused;
        break;
      case ModerationOutcome::Failed: break;
    }
    moderation::write_line(*context_, "KORVANE_ADMIN_BAN_DEGRADED dispatch");
    co_return AddBanOutcome::Unavailable;
  }

  rt::Awaitable<RemoveBanOutcome> remove_ban_entry(std::string target, std::string reason) override {
    auto actor = console_actor(*context_);
    if (!actor || !context_->bans) co_return RemoveBanOutcome::Unavailable;
    auto finding = rt::run_blocking(
        [database = *context_->bans, target] { return bans::find_bans_for_target(database, target); });
    const auto found = co_await std::move(finding);
    if (!found) {
      moderation::write_line(*context_, "KORVANE_ADMIN_UNBAN_DEGRADED lookup");
      co_return RemoveBanOutcome::Unavailable;
    }
    if (!*found) co_return RemoveBanOutcome::NotFound;
    moderation::UnbanRequest request{
        .actor_name = std::move(actor->name), .target = std::move(target), .reason = std::string(open_nap_settings::trim_white_space(reason))};
    auto lifting = moderation::run_to_end([context = *context_, request = std::move(request)]() mutable {
      return moderation::lift_ban(std::move(context), std::move(request));
    });
    const OperatorCommandResult lifted = co_await std::move(lifting);
    if (lifted.outcome == ModerationOutcome::Applied) co_return RemoveBanOutcome::Success;
    moderation::write_line(*context_, "KORVANE_ADMIN_UNBAN_DEGRADED dispatch");
    co_return RemoveBanOutcome::Unavailable;
  }

  rt::Awaitable<UserChangeOutcome> moderate_online_user(std::string name, OnlineModeration action,
                                                    std::uint8_t level, std::string reason) override {
    auto actor = console_actor(*context_);
    if (!actor) co_return UserChangeOutcome{};
    const auto online = is_online(*context_, name);
    if (!online) co_return UserChangeOutcome{};
    if (!*online) co_return UserChangeOutcome{ManagementChangeResult::NotFound, {}};
    switch (action) {
      case OnlineModeration::Disconnect:
      case OnlineModeration::Nuke: {
        auto operation = action == OnlineModeration::Nuke ? &moderation::execute_nuke_command
                                                          : &moderation::execute_kill_command;
        auto ending = moderation::run_to_end(
            [context = *context_, command = target_command(std::move(*actor), name, reasoned_payload(name, reason)),
             operation]() mutable {
              return operation(std::move(context), std::move(command));
            });
        const OperatorCommandResult ended = co_await std::move(ending);
        co_return UserChangeOutcome{change_result(ended.outcome), {}};
      }
      case OnlineModeration::ToggleMuzzle: {
        auto muzzling = moderation::run_to_end([context = *context_, actor = std::move(*actor), name,
                                                payload = reasoned_payload(name, reason)]() mutable {
          return muzzle_task(std::move(context), std::move(actor), std::move(name),
                             operator_standing::MuzzleKind::Invert, std::move(payload));
        });
        co_return co_await std::move(muzzling);
      }
      case OnlineModeration::ToggleCloak: co_return online_cloak(*context_, name);
      case OnlineModeration::SetLevel: {
        auto changing = moderation::run_to_end([context = *context_, name, level]() mutable {
          return level_change_task(std::move(context), std::move(name), level);
        });
        co_return co_await std::move(changing);
      }
      case OnlineModeration::Register: {
        // Without a password: the account is made from the online user's live state.
        moderation::RegisterUserCommand command{.actor = std::move(*actor),
                                                .message = moderation::RegisterUserMessage{.user = name}};
        auto registering = moderation::run_to_end([context = *context_, command = std::move(command)]() mutable {
          return moderation::execute_register_user(std::move(context), std::move(command));
        });
        const OperatorCommandResult registered = co_await std::move(registering);
        co_return UserChangeOutcome{change_result(registered.outcome), {}};
      }
    }
    co_return UserChangeOutcome{};
  }

  rt::Awaitable<std::expected<std::optional<std::string>, ManagementChangeResult>> online_user_address(
      std::string name) override {
    using Answer = std::expected<std::optional<std::string>, ManagementChangeResult>;
    const auto& registry = context_->notices().registry;
    if (!registry) co_return Answer(std::unexpect, ManagementChangeResult::Unavailable);
    auto reading = rt::run_blocking([registry, key = encoding::lowercase_chars(name)]() -> Answer {
      auto primary = registry->snapshot_primary_session_of_user(key);
      if (!primary) return Answer(std::unexpect, ManagementChangeResult::Unavailable);
      if (!*primary) return Answer(std::unexpect, ManagementChangeResult::NotFound);
      return user_address_text((*primary)->identity.ipv4_field, (*primary)->peer_address);
    });
    co_return co_await std::move(reading);
  }

  rt::Awaitable<RegisteredUserOutcome> unregister_user(std::string user_name) override {
    auto actor = console_actor(*context_);
    if (!actor) co_return RegisteredUserOutcome::Unavailable;
    auto retiring = moderation::run_to_end(
        [context = *context_, command = target_command(std::move(*actor), std::move(user_name), {})]() mutable {
          return moderation::execute_unregister_command(std::move(context), std::move(command));
        });
    const OperatorCommandResult retired = co_await std::move(retiring);
    if (retired.outcome == ModerationOutcome::Failed) {
      moderation::write_line(*context_, "KORVANE_UNREGISTER_DEGRADED account-state");
    }
    co_return registered_outcome(change_result(retired.outcome));
  }

  rt::Awaitable<UserChangeOutcome> toggle_muzzle(std::string user_name, std::string reason) override {
    auto actor = console_actor(*context_);
    if (!actor) co_return UserChangeOutcome{};
    const auto online = is_online(*context_, user_name);
    if (!online) co_return UserChangeOutcome{};
    auto kind = operator_standing::MuzzleKind::Invert;
    if (!*online) {
      // Offline: the stored bit says which way the toggle goes.
      if (!context_->standing.accounts) co_return UserChangeOutcome{};
      auto reading = rt::run_blocking(
          [database = context_->standing.accounts->database(), key = encoding::lowercase_chars(user_name)] {
            return accounts::find_registered_user_by_key(database, key);
          });
      const auto stored = co_await std::move(reading);
      if (!stored) co_return UserChangeOutcome{};
      if (!*stored) co_return UserChangeOutcome{ManagementChangeResult::NotFound, {}};
      kind = ((*stored)->state_bits & accounts::kMuzzleBit) != 0 ? operator_standing::MuzzleKind::Unmuzzle
                                                                  : operator_standing::MuzzleKind::Muzzle;
    }
    auto muzzling = moderation::run_to_end([context = *context_, actor = std::move(*actor),
                                            payload = reasoned_payload(user_name, reason),
                                            name = std::move(user_name), kind]() mutable {
      return muzzle_task(std::move(context), std::move(actor), std::move(name), kind, std::move(payload));
    });
    co_return co_await std::move(muzzling);
  }

  rt::Awaitable<UserChangeOutcome> toggle_registered_cloak(AccountIdBytes id) override {
    auto toggling = moderation::run_to_end([context = *context_, id]() mutable {
      return cloak_task(std::move(context), id);
    });
    co_return co_await std::move(toggling);
  }

  rt::Awaitable<ManagementChangeResult> set_registered_friend(AccountIdBytes id, bool mark, std::string actor) override {
    if (!context_->standing.accounts) co_return ManagementChangeResult::Unavailable;
    struct Changed {
      std::string user_name;
      bool changed = false;
    };
    using Answer = std::expected<Changed, ManagementChangeResult>;
    auto changing = rt::run_blocking([database = context_->standing.accounts->database(), id, mark]() -> Answer {
      auto name = accounts::find_registered_username_by_id(database, id);
      if (!name) return std::unexpected(ManagementChangeResult::Unavailable);
      if (!*name) return std::unexpected(ManagementChangeResult::NotFound);
      auto set = accounts::set_friend_account(database, id, mark);
      if (!set) {
        return std::unexpected(set.error().kind() == db::StoreErrorKind::AccountNotFound
                                   ? ManagementChangeResult::NotFound
                                   : ManagementChangeResult::Unavailable);
      }
      return Changed{std::move(**name), *set};
    });
    const Answer changed = co_await std::move(changing);
    if (!changed) co_return changed.error();
    if (changed->changed) {
      operator_notices::send_friend_change_notice(true, context_->notices(), context_->notices().locale,
                                                  operator_notices::FriendChange{actor, changed->user_name, mark});
    }
    co_return ManagementChangeResult::Done;
  }

 private:
  Context context_;
  std::optional<db::MainDatabase> passwords_;
};

}  // namespace

std::shared_ptr<AdminManagementBackend> make_moderation_backend(Context context,
                                                                std::optional<db::MainDatabase> passwords) {
  if (!context) return nullptr;
  return std::make_shared<ModerationBackend>(std::move(context), std::move(passwords));
}

}  // namespace korvane::admin_management
