#pragma once
// The force-enter settle tables and the membership gate. A newly logged-in user is joined to the
// channels of his level once his share list has settled; the settle-deadline table holds, per
// session, the monotonic instant at which that period ends (the deadline itself: readers add
// nothing to it). Beside it sit the force-enter work still pending per session and a time stamp
// per session with its purge. The membership gate refuses searches and downloads to users below
// Moderator who are in no channel (or, with the exclusion on, only in force-enter channels).
//
// Each table has its own mutex, held for one lookup or change. A poisoned table reads as empty
// and its writers skip their change; nothing here writes a diagnostic line. Where the settings
// are read under a table's lock, the order is the table first, then the settings.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytes.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "protocol/text/key.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "rt/sync/sync.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::user_services {

using SettleClock = std::chrono::steady_clock;

template <class V>
using SessionTable =
    rt::Mutex<std::unordered_map<session_registry::SessionHandle, V, session_registry::SessionHandleHash>>;
using SettleDeadlines = SessionTable<SettleClock::time_point>;
// The channels a session's force-enter still has to join.
using PendingForceEnter = SessionTable<std::vector<std::string>>;
using SessionStamps = SessionTable<std::uint64_t>;

// The three tables and what they read, kept in the server context; copies share the tables.
struct ShareSettleContext {
  std::shared_ptr<SettleDeadlines> deadlines = std::make_shared<SettleDeadlines>();
  std::shared_ptr<PendingForceEnter> pending = std::make_shared<PendingForceEnter>();
  std::shared_ptr<SessionStamps> stamps = std::make_shared<SessionStamps>();
  // None: the settings as a poisoned holder reads (settle 10 s).
  std::shared_ptr<live_settings::ForceEnterHolder> settings;
  std::function<SettleClock::time_point()> clock = [] { return SettleClock::now(); };
};

// The force-enter settings as the context reads them.
open_nap_settings::ForceEnterSettings read_settle_settings(const ShareSettleContext& context);

// Names the table entry a settle period was started in.
struct ShareSettleHandle {
  std::shared_ptr<SettleDeadlines> table;
  session_registry::SessionHandle session;
};

// Sets the session's deadline to now plus `shareSettleSecs`, inserting or replacing.
ShareSettleHandle start_share_settle(const ShareSettleContext& context, const session_registry::SessionHandle& session);
bool is_share_settling(const ShareSettleContext& context, const session_registry::SessionHandle& session);
// Moves an existing deadline to now plus the current `shareSettleSecs`; no entry, no change.
void refresh_share_settle(const ShareSettleContext& context, const session_registry::SessionHandle& session);
std::optional<SettleClock::time_point> share_settle_deadline(const ShareSettleContext& context,
                                                             const session_registry::SessionHandle& session);
// Ends the period: removes the session from the deadline table and then from the pending table,
// and answers the pending list it held (empty when none).
std::vector<std::string> finish_share_settle(const ShareSettleContext& context,
                                             const session_registry::SessionHandle& session);

// Keyword autojoins that wait for the session's shares to settle: while the session has a
// deadline, appends the channels not yet pending (compared exactly) until the pending list holds
// `cap` names, and answers true; without a deadline answers false and defers nothing (the caller
// joins now). Checked and appended under the deadline table's lock, so a settle period that ends
// meanwhile either takes the names with it or leaves them to the caller.
bool defer_keyword_autojoin(const ShareSettleContext& context, const session_registry::SessionHandle& session,
                            const std::vector<std::string>& channels, std::size_t cap);

// What a refreshed settle period hands to the share work that refreshed it.
struct ShareSettleGuard {
  session_registry::SessionHandle session;
  std::shared_ptr<SettleDeadlines> deadlines;
  std::shared_ptr<SessionStamps> stamps;
  std::uint64_t settle_secs = 10;
  std::uint32_t state = 0;
};
ShareSettleGuard open_share_settle_guard(const ShareSettleContext& context,
                                         const session_registry::SessionHandle& session);

void record_session_stamp(const ShareSettleContext& context, const session_registry::SessionHandle& session,
                          std::uint64_t value);
// Removes every stamp more than `max_age` older than `now` (a stamp in the future has age 0),
// then runs `prune_departed` (the user lookup's own session table drops its departed sessions).
void purge_session_stamps(const ShareSettleContext& context, std::uint64_t now, std::uint64_t max_age,
                          const std::function<void()>& prune_departed = {});

enum class MembershipGate : std::uint8_t { Fail = 0, Pass = 1, Unknown = 2 };

// Pass for Moderators and above and while the gate is off. Otherwise the session's channels
// decide (none while no channel registry runs: the user is in no channel): any channel passes;
// with the force-enter exclusion on, only a channel that is no rule's channel (any channel when
// there are no rules). Channels that cannot be read: Unknown.
MembershipGate check_membership_gate(const ShareSettleContext& context,
                                     const channel_membership::ChannelRegistry* channels,
                                     const session_registry::SessionHandle& session, std::uint8_t level);

// 404 with MEMBERSHIP_GATE_REQUIRED for the session; none when it cannot be encoded.
std::optional<protocol::Bytes> membership_gate_reply(protocol_text::ProtocolLocale locale, bool utf8,
                                                     std::size_t max_payload);

// Who is exempt from a rule: a level above User that reaches the threshold, or, for Leech and
// User, a name of the list (folded on both sides).
struct ExemptionRecord {
  std::uint8_t level_threshold = 2;
  std::vector<std::string> names;
};
bool level_or_listed_name(const ExemptionRecord& record, std::uint8_t level, std::string_view user_name);

}  // namespace korvane::user_services
