// An operator's change of another user's password.

#include "commands/moderation/alter_password.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "links/extension/change_order.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::moderation {
namespace {

using protocol_text::Key;

class AccountServicePasswordStore final : public OperatorPasswordStore {
 public:
  explicit AccountServicePasswordStore(std::shared_ptr<login_auth::LoginAuthService> service)
      : service_(std::move(service)) {}

  rt::Awaitable<bool> store_password(accounts::AccountId account, protocol::SecretBytes password, std::string actor,
                                     handler_slot::HandlerSlotScope* scope) override {
    auto writing = login_auth::store_own_account_password(*service_, scope, account, std::move(password),
                                                          std::move(actor));
    co_return co_await std::move(writing) == login_auth::OwnPasswordWrite::Stored;
  }

 private:
  std::shared_ptr<login_auth::LoginAuthService> service_;
};

// Whether the linked servers protect the name; compared under the name fold on both sides.
rt::Awaitable<bool> is_protected_name(std::shared_ptr<privileged_link_broadcast::ServerLinkBroadcaster> broadcaster,
                                      std::string folded) {
  if (!broadcaster) co_return false;
  auto listing = broadcaster->list_protected_names();
  const std::vector<std::string> names = co_await std::move(listing);
  co_return std::ranges::any_of(names, [&](const std::string& name) { return encoding::lowercase_chars(name) == folded; });
}

}  // namespace

std::shared_ptr<OperatorPasswordStore> account_service_password_store(
    std::shared_ptr<login_auth::LoginAuthService> service) {
  if (!service) return nullptr;
  return std::make_shared<AccountServicePasswordStore>(std::move(service));
}

void tell_password_change_lost(const operator_notices::NoticeDeliveryContext& notices, std::string_view target,
                               std::string_view winner) {
  const std::string text = login_auth::render_password_change_lost(notices.locale, target, winner);
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::passwordChange,
                                          .actor_is_user = false,
                                          .actor = std::string(winner),
                                          .target = std::string(target),
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::reason, text);
  (void)operator_notices::send_privileged_mutation_notice(notices, kChangeCategory, text, std::move(notice));
}

bool acceptable_password(std::string_view password) {
  return password.size() <= kMaxOperatorPasswordBytes &&
         std::ranges::none_of(password, [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7F;
         });
}

rt::Awaitable<OperatorCommandResult> alter_user_password(ModerationContext context,
                                                         std::shared_ptr<OperatorPasswordStore> store,
                                                         AlterPasswordCommand command) {
  const ModerationActor& actor = command.actor;
  const auto& registry = context.standing.notices.registry;
  if (!registry || !context.standing.accounts) co_return result_of(ModerationOutcome::Failed);
  if (actor.level < kLevelAdmin) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);
  if (!command.arguments) co_return refused(context, actor, Key::SHARE_INVALID_ARGUMENTS);
  AlterPasswordArguments& arguments = *command.arguments;
  auto nickname = protocol::decode_wire_text(arguments.target, actor.utf8);
  if (!nickname) co_return refused(context, actor, Key::UNDECODABLE_ARGUMENTS);

  auto broadcaster = privileged_link_broadcast::upgrade_link_broadcaster(context.links.slot.get());
  auto checking = is_protected_name(broadcaster, encoding::lowercase_chars(*nickname));
  if (co_await std::move(checking)) co_return refused(context, actor, Key::PERMISSION_DENIED_BODY);

  auto target = user_lookup::resolve_operator_target(context.standing.lookup(), *nickname);
  if (!target) co_return result_of(ModerationOutcome::Failed);
  auto finding = login_auth::find_account_for_operator(*context.standing.accounts, *nickname);
  auto account = co_await std::move(finding);
  if (!account) co_return result_of(ModerationOutcome::Failed);
  if (!*target && !*account) co_return refused(context, actor, render_offline_text(context, *nickname));

  const session_registry::LocalTarget* local =
      *target ? std::get_if<session_registry::LocalTarget>(&(*target)->terminal) : nullptr;
  // Online (here or on a link): the level the user has now; offline: the account's.
  const std::uint64_t target_level = *target ? (*target)->level : (**account).level;
  if (target_level > kLevelConsole || target_level >= actor.level) {
    co_return refused(context, actor, render(context, Key::ALTER_PASS_TARGET_DENIED,
                                             {{"access", render(context, Key::PERMISSION_DENIED_BODY)}}));
  }
  if (!acceptable_password(arguments.password.expose().view())) {
    co_return refused(context, actor, Key::SHARE_INVALID_ARGUMENTS);
  }
  if (!is_actor_still_current(context, actor)) co_return result_of(ModerationOutcome::Failed);

  // One password change of an account at a time: the weighing against the account's order and
  // the write go together, so a later change in the network's order is never undone by an
  // earlier one here. The turn ends before the notices and the relay.
  login_auth::AccountChangeOrders& orders = context.standing.accounts->password_orders();
  auto waiting = orders.in_turn(*nickname, command.slot_scope);
  login_auth::AccountChangeOrders::InTurn in_turn = co_await std::move(waiting);
  if (command.order && !link_extension::order_wins(*command.order, orders.held(*nickname))) {
    co_return result_of(ModerationOutcome::Failed);
  }
  std::optional<protocol::ChangeOrder> taken;
  std::optional<protocol::ChangeOrder> displaced;

  const bool local_unregistered = local && !local->snapshot.identity.user_id;
  if (local_unregistered) {
    auto replaced = registry->change_login_password(local->handle, arguments.password);
    if (!replaced || *replaced == session_registry::LoginPasswordChange::RegisteredAccount) {
      co_return result_of(ModerationOutcome::Failed);
    }
  } else if (*account) {
    if (!store) co_return result_of(ModerationOutcome::Failed);
    // Taken before the write: the account's update that the write sends the links carries it.
    taken = command.order ? *command.order
                          : link_extension::next_local_order(link_extension::change_clock_millis(),
                                                             context.standing.notices.server_name.name(),
                                                             orders.held(*nickname));
    const std::optional<protocol::ChangeOrder> prior = orders.held(*nickname);
    displaced = orders.take(*nickname, *taken, !actor.origin);
    auto storing = store->store_password((**account).id, arguments.password, actor.name, command.slot_scope);
    // Stored first: a password the store refuses never reaches the sessions, nor holds an order.
    if (!co_await std::move(storing)) {
      orders.put_back(*nickname, *taken, prior);
      co_return result_of(ModerationOutcome::Failed);
    }
    co_await login_auth::keep_account_change_order(*context.standing.accounts, accounts::AccountOrderPart::Password,
                                                   *nickname, *taken);
    if (actor.session && context.standing.account_sync) context.standing.account_sync(*nickname);
    if (local) {
      auto given = registry->set_account_password_on_sessions(local->handle, (**account).id, arguments.password);
      // A user who logged out meanwhile has no session left to update: the stored password stands.
      if (!given && given.error() != session_registry::SessionRegistryError::ReservationNotFound) {
        co_return result_of(ModerationOutcome::Failed);
      }
    }
  }
  co_await in_turn.leave();
  const std::string shown_target = *target ? (*target)->name : (**account).username;
  const bool actor_current = is_actor_still_current(context, actor);
  if (actor_current) {
    const std::string text = render(context, Key::ALTER_PASS_WALLOP, {{"actor", actor.name}, {"target", *nickname}});
    (void)operator_notices::send_privileged_mutation_notice(
        context.notices(), kChangeCategory, text,
        operator_notices::OperatorNotice{.kind = operator_notices::NoticeKind::passwordChange,
                                         .actor_is_user = true,
                                         .actor = actor.name,
                                         .target = shown_target});
  }
  // The change made here was replaced by this one: its operators hear so even when the actor is
  // gone by now, since the password stands here.
  if (displaced && command.order) tell_password_change_lost(context.notices(), shown_target, command.order->server);
  if (!actor_current) co_return result_of(ModerationOutcome::Failed);
  if (broadcaster) {
    // The link layer reports its own trouble; the change here stands either way.
    if (taken && !actor.origin) {
      auto relaying = broadcaster->relay_ordered_password_change(protocol::kSetUserPasswordType, actor.name,
                                                                 std::move(arguments.payload), actor.utf8, *taken);
      (void)co_await std::move(relaying);
    } else {
      auto relaying = broadcaster->relay_password_change(protocol::kSetUserPasswordType, actor.name,
                                                         std::move(arguments.payload), actor.utf8,
                                                         actor.origin.has_value());
      (void)co_await std::move(relaying);
    }
  }
  co_return result_of(ModerationOutcome::Applied);
}

}  // namespace korvane::moderation
