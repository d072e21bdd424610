#pragma once
// Acting on every terminal of a user logged in more than once: the other terminals of a
// session, the terminal list and count of a user, and the copy of a private message the user
// sends to the user's other terminals. None of these fails its caller: a registry failure is
// written as one diagnostic line and a safe answer is given.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/session_registry/session_registry.hpp"

namespace korvane::session_registry {

// One user as the handlers hold it: a session of the user (none: no such session) and the
// user's name key.
struct UserTerminalRow {
  std::optional<SessionSnapshot> session;
  std::string name_key;
};

// The other live sessions of the session's user; empty when there are none or on a failure.
std::vector<SessionSnapshot> other_terminals_of_user(const SessionRegistry& registry, const SessionHandle& handle);

// With want_all every committed session of the user (cleanup included); otherwise, and when
// that lookup fails, the row's own session. Empty without a session.
std::vector<SessionSnapshot> lookup_user_terminal(const SessionRegistry& registry, const UserTerminalRow& row,
                                                  bool want_all);

// Whether the user has more than one terminal; true when the lookup fails.
bool check_terminal_count(const SessionRegistry& registry, const UserTerminalRow& row);

// Gives the target's other terminals the new speed (those that already have it are left alone):
// with an actor through the rank-checked change, without one directly. Not relayed to links.
void apply_speed_to_sibling_terminals(SessionRegistry& registry, const std::optional<SessionHandle>& actor,
                                      const SessionHandle& target, std::uint8_t speed);

// What the private-message copy needs of the server's settings.
struct ImCopySettings {
  bool consent_enabled = false;
  std::string consent_reply_name;  // replies to the consent notice are addressed to this name
  std::size_t max_payload = 0;
};

// Shows a private message the user sent on the user's other terminals: 205 with the resolved
// recipient name, or 9320 with the name as typed for terminals whose second login flag is set.
// Not copied: messages to oneself, consent replies and the queue requests "//WantQueue" and
// "// WantQueue".
void copy_im_to_other_terminals(const SessionRegistry& registry, const ImCopySettings& settings,
                                const SessionHandle& sender, std::string_view sender_display_name,
                                std::string_view resolved_name, std::string_view typed_name, std::string_view text);

}  // namespace korvane::session_registry
