#pragma once
// What the moderation operations (registration, kill and nuke, bans, another user's password, link speed or
// data port) use of the running server, the structured outcome they all return beside their
// reply frames, and the small pieces they share: the refusal reply, the level names, the clock,
// the decimal parser and the spawned run that lets an operation finish when its caller is gone.
// Client commands, the console and the admin API build one request each and read the same
// outcome; none of them re-tokenizes a command line for another.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.hpp"
#include "commands/operator_standing/standing_context.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "links/privileged_broadcast/link_handover.hpp"
#include "messages/notice.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "rt/tasks/task.hpp"
#include "settings/control/live_cells.hpp"
#include "storage/accounts/user_name_rules.hpp"
#include "storage/db/main_database.hpp"
#include "storage/policy_lists/password_denylist.hpp"

namespace korvane::operator_notices {
class GuildPresenceAnnouncer;
class LinkTextRelay;
}  // namespace korvane::operator_notices

namespace korvane::moderation {

inline constexpr std::uint64_t kLevelLeech = 0;
inline constexpr std::uint64_t kLevelUser = 1;
inline constexpr std::uint64_t kLevelModerator = 2;
inline constexpr std::uint64_t kLevelAdmin = 3;
inline constexpr std::uint64_t kLevelElite = 4;
inline constexpr std::uint64_t kLevelConsole = 5;

// The user-mode categories of the operators' notices these operations send (a set bit hides it).
inline constexpr std::uint64_t kChangeCategory = 0x100;
inline constexpr std::uint64_t kRegisterCategory = 0x200000;

// What became of one operation. Applied: the change was made (an unban that removed nothing but
// was relayed counts). AlreadyPresent: the state asked for is there already (an existing ban or
// account, a speed the user already has, a ban change that changes nothing). Refused: the actor
// or the arguments were turned away, with a reply where one is due. Failed: a store, lock or
// re-check step gave up; nothing the actor is told about changed.
enum class ModerationOutcome : std::uint8_t { Applied, AlreadyPresent, Refused, Failed };

// "applied", "already-present", "refused", "failed".
std::string_view moderation_outcome_name(ModerationOutcome outcome);

// The outcome and the frames for the requester, in order, which the caller sends.
struct OperatorCommandResult {
  ModerationOutcome outcome = ModerationOutcome::Failed;
  std::vector<protocol::Bytes> replies;
};

struct ModerationContext {
  // The registry, the operator notices (console user, server name, payload limit, language,
  // diagnostics), the remote-user directory, the account service and the level names.
  operator_standing::StandingContext standing;
  // The ban store; none: every ban change fails with its degraded line.
  std::optional<db::MainDatabase> bans;
  // The default ban timeout when a ban names none (the stored settings, read on the blocking
  // pool); empty: 31 days.
  std::function<std::uint64_t()> default_ban_timeout;
  privileged_link_broadcast::LinkHandoverContext links;
  std::shared_ptr<open_nap_settings::SharedCount> password_minimum_length;  // none: no minimum
  std::shared_ptr<const policy_lists::PasswordDenyList> password_deny_list;  // none: nothing denied
  user_lookup::ReservedNameSources reserved_names;
  // Told of a cloak change; none while the guild does not run.
  std::shared_ptr<operator_notices::GuildPresenceAnnouncer> guild_presence;
  // Where a cloak change goes on to the linked servers; empty while no link service runs.
  std::weak_ptr<operator_notices::LinkTextRelay> link_text;
  // Read per registration, so a saved two-byte-name switch applies at once; empty means ASCII names.
  std::function<accounts::UserNameMode()> user_name_mode;
  // Enters a killed user's IPv4 address into the reconnect-cooldown window (it does nothing while
  // the cooldown is off); empty: no window.
  std::function<void(const std::array<std::uint8_t, 4>&)> record_address;
  const operator_notices::NoticeDeliveryContext& notices() const { return standing.notices; }
  // The name refusals show users for this server: its display name, else its host name.
  std::string shown_server_name() const { return notices().server_name.shown(); }
};

// The acting side of an operation. A session actor carries its session; the console and the
// admin API carry none and act at level Console under the console user's name; an operator of a
// linked server carries none either, but the server it is on.
struct ModerationActor {
  std::optional<session_registry::SessionHandle> session;
  // A linked server's operator: where the remote-user directory binds it. It is checked again
  // there, gets no replies, and is not shown the users the linked servers protect.
  std::optional<operator_standing::ActorOrigin> origin;
  std::uint64_t level = 0;
  std::string name;
  // Where refusals and confirmations go: a channel or a service nickname; none for a client's own
  // message (a 404) and for callers without a session.
  std::optional<protocol::NoticeTarget> reply_route;
  bool utf8 = false;
};

// Whether the actor still acts as it did when the command was made: the same session under the
// same name and level, a linked server's user bound to the same origin at the same level, or the
// console user at level Console (see confirm_actor_authority).
bool is_actor_still_current(const ModerationContext& context, const ModerationActor& actor);

// A text for the requester: through the reply route when there is one, else a 404 unless the
// requester hides ERROR; nothing for a caller without a session or route.
std::vector<protocol::Bytes> actor_replies(const ModerationContext& context, const ModerationActor& actor,
                                           std::string_view text);
// The refusal with actor_replies of its text.
OperatorCommandResult refused(const ModerationContext& context, const ModerationActor& actor, std::string_view text);
OperatorCommandResult refused(const ModerationContext& context, const ModerationActor& actor, protocol_text::Key key);
// The same reply whatever the requester's ERROR mode: a 404 (the ban commands answer so).
std::vector<protocol::Bytes> plain_error_reply(const ModerationContext& context, std::string_view text, bool utf8);

OperatorCommandResult result_of(ModerationOutcome outcome, std::vector<protocol::Bytes> replies = {});

std::string render(const ModerationContext& context, protocol_text::Key key,
                   std::initializer_list<protocol_text::NamedArgument> arguments = {});
// "user <name> is not online".
std::string render_offline_text(const ModerationContext& context, std::string_view name);
std::string level_name(const ModerationContext& context, std::uint64_t level);
void write_line(const ModerationContext& context, std::string_view line);

// Unix seconds now; 0 before 1970.
std::int64_t unix_now();

// An optional '+' or '-' and at least one ASCII digit, nothing else, read with std::from_chars.
enum class DecimalError : std::uint8_t { Empty, InvalidDigit, PositiveOverflow, NegativeOverflow };
[[nodiscard]] std::expected<std::int64_t, DecimalError> parse_signed_decimal(std::string_view text);

// Runs the operation as a task of its own on the caller's executor and waits for it, so that a
// caller that is cancelled or dropped midway never leaves it half done: the task goes on to its
// end and only its answer is lost. A task that ends without an answer reads as the result's
// default (Failed for an OperatorCommandResult).
template <class Make>
auto run_to_end(Make make) -> decltype(make()) {
  using Result = typename decltype(make())::value_type;
  const rt::IoContextRef where = co_await rt::current_executor;
  auto handle = rt::spawn(where, make());
  auto joining = handle.join();
  auto joined = co_await std::move(joining);
  if (!joined) co_return Result{};
  co_return std::move(*joined);
}

}  // namespace korvane::moderation
