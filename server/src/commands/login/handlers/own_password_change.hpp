#pragma once
// A logged-in user changes its own password (message 701, or a password word to a service). The
// new password is checked against the password policy; for a registered account it is stored
// first, and only once the store said stored do the account's live sessions take it; for an
// unregistered user it lives only in the session registry. Command execution turns the outcome
// into the reply and, after a change, hands the change to the linked servers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "messages/notice.hpp"
#include "settings/control/live_cells.hpp"
#include "storage/policy_lists/password_denylist.hpp"
#include "rt/awaitable.hpp"
#include "secret.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::login_handlers {

// What the account store answered to a new password.
enum class PasswordStoreAnswer : std::uint8_t {
  Stored,                 // stored
  StoredWithChangeEvent,  // stored, and the account's change is to be announced
  Refused,                // the store does not accept this password
  AccountState,           // the account is not in a state that takes a password
  Infrastructure,         // any other failure
};

// The account store's side (hashing and the link-sync credential are the store's own).
class AccountPasswordStore {
 public:
  virtual ~AccountPasswordStore() = default;
  virtual rt::Awaitable<PasswordStoreAnswer> store_account_password(session_registry::AccountId account,
                                                                    protocol::SecretBytes password) = 0;
};

struct PasswordChangeServices {
  std::shared_ptr<AccountPasswordStore> store;
  std::function<void(std::string user_name)> account_changes;  // the account-change queue; may be empty
  std::shared_ptr<open_nap_settings::SharedCount> minimum_length;  // none: no minimum
  std::shared_ptr<const policy_lists::PasswordDenyList> deny_list;  // none: not in force
};

struct PasswordChangeCommand {
  std::optional<protocol::NoticeTarget> notice_route;  // set when the change came through a service word
  protocol::SecretBytes new_password;                  // the first argument, in the session's encoding
  protocol::SecretBytes payload;                       // the message as received, for the links
  session_registry::SessionHandle session;
  bool utf8 = false;
};

// No reply and no hand-over.
struct PasswordUnchanged {};
struct PasswordRejected {
  bool error_notices = true;  // the session shows ERROR replies
};
struct PasswordChanged {
  std::string user_name;
  bool error_notices = true;
};
using OwnPasswordOutcome = std::variant<PasswordUnchanged, PasswordRejected, PasswordChanged>;

// The password policy of a change: minimum length, not the user name, not denied, at most 1024
// bytes and no byte below 0x20 nor 0x7F.
bool own_password_acceptable(const PasswordChangeServices& services, std::string_view password,
                             std::string_view user_name, bool utf8);

rt::Awaitable<OwnPasswordOutcome> change_own_password(const LoginHandlerContext& context,
                                                      const PasswordChangeServices& services,
                                                      const PasswordChangeCommand& command);

// The reply for the outcome: "Invalid arguments" or "password changed" as message 404 for a
// session that shows ERROR replies; a change through a service is answered along its route
// whatever the ERROR mode.
std::vector<protocol::Bytes> own_password_change_reply(const LoginHandlerContext& context,
                                                       const OwnPasswordOutcome& outcome,
                                                       const PasswordChangeCommand& command);

// The reply, then, after a change, the hand-over to the linked servers; the reply frames are
// given to `send` before the hand-over starts.
rt::Awaitable<void> answer_own_password_change(const LoginHandlerContext& context, OwnPasswordOutcome outcome,
                                               const PasswordChangeCommand& command,
                                               std::function<void(std::vector<protocol::Bytes>)> send);

}  // namespace korvane::login_handlers
