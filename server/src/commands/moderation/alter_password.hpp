#pragma once
// An administrator sets another user's password (message 753): the account is written first and
// the live sessions take the new password only once it is stored, so a refused password never
// becomes a session's credential. An unregistered online user's password lives only in its
// session. Users the linked servers protect, and users not below the actor, are refused; a user
// on a linked server is judged by the level its link reports. An account's password changes one
// at a time, each weighed against the order of the account's last one, so that two set at once on
// two linked servers end the same on every server; the operators of the server whose change lost
// are told.

#include <memory>
#include <optional>
#include <string>

#include "commands/handler_slot/handler_slot.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "messages/links/ordered_change.hpp"
#include "secret.hpp"
#include "storage/accounts/account_records.hpp"

namespace korvane::moderation {

// Where the new password of an account is written. True once stored.
class OperatorPasswordStore {
 public:
  virtual ~OperatorPasswordStore() = default;
  virtual rt::Awaitable<bool> store_password(accounts::AccountId account, protocol::SecretBytes password,
                                             std::string actor, handler_slot::HandlerSlotScope* scope) = 0;
};

// The account service's password job, recording the operator as who set it.
std::shared_ptr<OperatorPasswordStore> account_service_password_store(
    std::shared_ptr<login_auth::LoginAuthService> service);

struct AlterPasswordArguments {
  std::string target;  // bytes in the actor's encoding
  protocol::SecretBytes password;
  protocol::SecretBytes payload;  // the message as received, for the links
};

struct AlterPasswordCommand {
  ModerationActor actor;
  std::optional<AlterPasswordArguments> arguments;  // none: fewer than two arguments
  handler_slot::HandlerSlotScope* slot_scope = nullptr;
  // A linked change's place in the network's order; none for a change made here or heard
  // without one (it then counts as the latest). An ordered change older than the account's last
  // one changes nothing.
  std::optional<protocol::ChangeOrder> order;
};

// The longest password an operator may set, in bytes.
inline constexpr std::size_t kMaxOperatorPasswordBytes = 1024;

// Printable bytes only: no control byte and no DEL; at most kMaxOperatorPasswordBytes of them.
// An empty password passes. The rule of a password set by an operator or relayed by a link.
bool acceptable_password(std::string_view password);

// The operators here who see CHANGE, and the operation log, hear that the password change of
// `target` made here lost to the later one `winner` made at the same time.
void tell_password_change_lost(const operator_notices::NoticeDeliveryContext& notices, std::string_view target,
                               std::string_view winner);

// Refusals: PERMISSION_DENIED_BODY (below Admin, a protected name), SHARE_INVALID_ARGUMENTS (no
// arguments; a password over 1024 bytes or holding a control byte or DEL), UNDECODABLE_ARGUMENTS,
// the offline text, ALTER_PASS_TARGET_DENIED. Success answers nothing: the operators' notice
// (CHANGE) is the confirmation. A failed lookup, store or re-check is Failed and changes nothing.
rt::Awaitable<OperatorCommandResult> alter_user_password(ModerationContext context,
                                                         std::shared_ptr<OperatorPasswordStore> store,
                                                         AlterPasswordCommand command);

}  // namespace korvane::moderation
