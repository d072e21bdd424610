#pragma once
// The administrator's cloak toggle of a registered user, by the account's id: an online user's
// sessions are switched through the cloak runtime, acting as the console user, and the new state
// is stored in the account's cloak bit; an offline user's stored bit alone is flipped, so that
// the state applies at the next login. Only Moderators and above may be cloaked.

#include <cstdint>
#include <expected>
#include <string_view>

#include "commands/moderation/moderation_context.hpp"
#include "commands/operator_notices/terminals/terminal_notices.hpp"
#include "storage/accounts/account_records.hpp"

namespace korvane::moderation {

// Failed: a store error, no console user or a cloak runtime error; NotFound: no present account
// of that id (or the user left between the lookup and the switch); NotEligible: below Moderator.
enum class CloakToggleError : std::uint8_t { Failed, NotFound, NotEligible };

std::string_view cloak_toggle_error_name(CloakToggleError error);

// The new state (true: cloaked). Every failure leaves the stored bit as it was; an online
// user's sessions stay switched when only the store step fails (the switch has no undo).
[[nodiscard]] rt::Awaitable<std::expected<bool, CloakToggleError>> toggle_user_cloak(ModerationContext context,
                                                                                     accounts::AccountId id);

// The cloak runtime's view of the moderation context; `links` (locked from `link_text` by the
// caller, who keeps it for the call) passes the change on to the linked servers.
operator_notices::TerminalNoticeContext terminal_notice_context(const ModerationContext& context,
                                                                operator_notices::LinkTextRelay* links);

}  // namespace korvane::moderation
