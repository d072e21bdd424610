// Relayed port, speed and password commands over the moderation operations.

#include "commands/linked/relayed/relayed_account_commands.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "base/security/credential_form.hpp"
#include "commands/linked/relayed/relayed_commands.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "commands/moderation/alter_password.hpp"
#include "commands/moderation/alter_user_setting.hpp"
#include "message_types.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/operator_commands/server_control.hpp"
#include "rt/runtime/blocking.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::linked_commands {
namespace {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

// Who set a password a user chose for itself, as the account row records it.
constexpr std::string_view kOwnPasswordSetter = "self";

// What the data-port comment is: the client payload cut at its first two single spaces, the
// piece after the second; empty when there is none.
std::string third_piece(std::string_view payload) {
  const std::size_t first = payload.find(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t second = payload.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(payload.substr(second + 1));
}

rt::Awaitable<LinkEventDisposition> apply_relayed_port_or_speed(const LinkedCommandContext& context,
                                                                const LinkEvent& event) {
  auto decoded = protocol::decode_linked_set_user_port_or_speed(event.message);
  if (!decoded) {
    write_link_line(context, fmt::format("{} error_id=invalid-payload message_type={}\n",
                                         link_events::kPrivilegedTargetDropped, event.message.type));
    co_return LinkEventDisposition::CloseLink;
  }
  auto sender = link_events::resolve_broadcast_sender(context.server.remote_users.get(), event);
  if (!sender) {
    write_link_line(context,
                    link_events::sender_check_line(link_events::kPrivilegedTargetDropped, sender.error(), event));
    co_return link_events::disposition_of(sender.error());
  }
  const protocol::PortOrSpeedCommand& command = decoded->record;
  moderation::UserSettingArguments arguments;
  arguments.nickname = command.target.to_string();
  arguments.value = command.value.to_string();
  arguments.kind = command.kind == protocol::PortOrSpeedKind::Port ? moderation::UserSettingKind::DataPort
                                                                   : moderation::UserSettingKind::Speed;
  if (arguments.kind == moderation::UserSettingKind::DataPort) arguments.comment = third_piece(command.payload.view());
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Applied;
  moderation::ModerationActor actor = relayed_actor(*sender, event);
  // Whatever the change did, its answer is for an actor here only.
  auto altering = moderation::alter_user_speed_or_port(std::move(*moderation), std::move(actor), std::move(arguments));
  (void)co_await std::move(altering);
  co_return LinkEventDisposition::Applied;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_other_password(const LinkedCommandContext& context,
                                                                 const LinkEvent& event) {
  auto decoded = protocol::decode_linked_set_user_password(private_copy(event.message));
  if (!decoded) co_return LinkEventDisposition::CloseLink;
  auto sender = link_events::resolve_broadcast_sender(context.server.remote_users.get(), event);
  if (!sender) co_return LinkEventDisposition::Rejected;
  protocol::SetUserPassword& record = decoded->record;
  moderation::AlterPasswordCommand command;
  command.actor = relayed_actor(*sender, event);
  command.arguments = moderation::AlterPasswordArguments{
      .target = record.user.to_string(), .password = std::move(record.password), .payload = std::move(record.payload)};
  command.order = event.order;
  std::optional<moderation::ModerationContext> moderation = linked_moderation_context(context);
  if (!moderation) co_return LinkEventDisposition::Applied;
  std::shared_ptr<moderation::OperatorPasswordStore> store =
      moderation->standing.accounts ? moderation::account_service_password_store(moderation->standing.accounts)
                                    : nullptr;
  auto altering = moderation::alter_user_password(std::move(*moderation), std::move(store), std::move(command));
  (void)co_await std::move(altering);
  co_return LinkEventDisposition::Applied;
}

void write_password_line(const LinkedCommandContext& context, std::string_view step) {
  write_link_line(context, fmt::format("{} {}\n", kPasswordChangeDegraded, step));
}

// Whether the credential the link reported for the user is the link credential of the account
// `id`: the store compares the two in constant time. None when the store could not tell.
rt::Awaitable<std::optional<bool>> reported_credential_owns(const login_auth::LoginAuthService& service,
                                                            std::string name,
                                                            std::shared_ptr<const std::string> reported,
                                                            accounts::AccountId id) {
  if (!reported) co_return false;
  auto job = [database = service.database(), name = std::move(name), reported = std::move(reported)] {
    return accounts::match_link_credential(database, name, *reported);
  };
  auto matching = rt::run_blocking(std::move(job));
  auto matched = co_await std::move(matching);
  if (!matched) co_return std::nullopt;
  co_return *matched && **matched == id;
}

}  // namespace

protocol::WireMessage private_copy(const protocol::WireMessage& message) {
  return protocol::WireMessage{message.type, protocol::Bytes::copy_of(message.payload.view())};
}

rt::Awaitable<LinkEventDisposition> apply_relayed_own_password(const LinkedCommandContext& context,
                                                               const LinkEvent& event) {
  auto decoded = protocol::decode_linked_change_password(private_copy(event.message));
  if (!decoded) co_return LinkEventDisposition::Applied;
  remote_user_directory::RemoteUserDirectory* directory = context.server.remote_users.get();
  auto sender = link_events::resolve_broadcast_sender(directory, event);
  if (!sender) co_return LinkEventDisposition::Applied;
  const protocol::SecretBytes& password = decoded->record.password;
  if (!moderation::acceptable_password(password.expose().view())) co_return LinkEventDisposition::Applied;

  // The credential the link reported for the user until now: what a genuine owner of the
  // account here would have logged in there with.
  auto reported = link_events::find_reporting_user(directory, sender->name, event);
  if (!reported) co_return LinkEventDisposition::Applied;
  const std::shared_ptr<const std::string> previous = reported->credential;
  const protocol::SecretBytes encoded = security::slavanap_encode_password(password);
  auto stored = directory->set_remote_user_credential(
      sender->name, event.generation, static_cast<remote_user_directory::ServerId>(event.link_id),
      std::make_shared<const std::string>(encoded.expose().view()));
  if (!stored || !*stored) co_return LinkEventDisposition::Applied;

  const std::shared_ptr<login_auth::LoginAuthService>& service = context.server.login_auth;
  if (!service) co_return LinkEventDisposition::Applied;
  auto finding = login_auth::find_account_for_operator(*service, sender->name);
  auto found = co_await std::move(finding);
  if (!found) {
    write_password_line(context, "account-state");
    co_return LinkEventDisposition::Applied;
  }
  if (!*found) co_return LinkEventDisposition::Applied;
  const accounts::AccountId account = (*found)->id;
  // Whoever a linked server reports under a name registered here does not own the account by
  // that alone: the link must have known the account's own credential for that user.
  auto checking = reported_credential_owns(*service, sender->name, previous, account);
  const std::optional<bool> owner = co_await std::move(checking);
  if (!owner) {
    write_password_line(context, "account-state");
    co_return LinkEventDisposition::Applied;
  }
  if (!*owner) {
    write_password_line(context, "account-owner-mismatch");
    co_return LinkEventDisposition::Applied;
  }
  protocol::SecretBytes new_password(password.expose().view());
  auto storing = login_auth::store_own_account_password(*service, nullptr, account, std::move(new_password),
                                                        std::string(kOwnPasswordSetter));
  if (co_await std::move(storing) != login_auth::OwnPasswordWrite::Stored) write_password_line(context, "account-state");
  co_return LinkEventDisposition::Applied;
}

rt::Awaitable<LinkEventDisposition> apply_relayed_account_command(const LinkedCommandContext& context,
                                                                  const LinkEvent& event) {
  switch (event.message.type) {
    case protocol::kSetUserPortType:
    case protocol::kSetUserSpeedType: co_return co_await apply_relayed_port_or_speed(context, event);
    case protocol::kChangePasswordType: co_return co_await apply_relayed_own_password(context, event);
    case protocol::kSetUserPasswordType: co_return co_await apply_relayed_other_password(context, event);
    default: co_return LinkEventDisposition::Applied;
  }
}

}  // namespace korvane::linked_commands
