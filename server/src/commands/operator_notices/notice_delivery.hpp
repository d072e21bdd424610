#pragma once
// Delivery of an operator notice: one rendered text sent as message 404 to every online operator
// who has not hidden its category, each copy encoded for its recipient and cut to fit the
// payload limit at a character boundary, and the event recorded in the operation log. The
// per-category senders below are what command handlers, link events and admin actions call.
// Runs on the caller's task; the registry is locked only inside its selection, sends never wait.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/control/full_settings_record.hpp"
#include "settings/control/live_cells.hpp"
#include "commands/operator_notices/operator_notice.hpp"
#include "protocol/text/key.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::operator_notices {

// One diagnostic line, without its line end. Empty: standard error.
using DiagnosticWriter = std::function<void(std::string_view)>;
void write_diagnostic(const DiagnosticWriter& writer, std::string_view line);

// The notice categories: one user-mode bit each (a set bit hides the category); the registry's
// own bits and the four only notices use.
namespace notice_category {
using namespace session_registry::category;
inline constexpr std::uint64_t kMban = 0x10;
inline constexpr std::uint64_t kSban = 0x40;
inline constexpr std::uint64_t kFlood = 0x10000;
inline constexpr std::uint64_t kVar = 0x400000;
}  // namespace notice_category

// How the topology reports of the server links reached the operators, summed over every report
// since the start: shared, raised with atomic additions from any task.
struct ReportDeliveryCounters {
  std::atomic<std::uint64_t> snapshot_failures{0};
  std::atomic<std::uint64_t> deliveries_with_problems{0};
  std::atomic<std::uint64_t> attempted{0};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> skipped{0};  // the session was already closing
  std::atomic<std::uint64_t> closed{0};
  std::atomic<std::uint64_t> full{0};
};

// What one delivery uses of the server's runtime: shared handles only, so a copy shares state.
struct NoticeDeliveryContext {
  std::shared_ptr<OperationLog> operation_log;  // none: events are dropped unrecorded
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> console_nick;  // none: no console user
  // Read per use: the orders of changes made here and the notices name this server by it.
  open_nap_settings::SavedServerName server_name;
  std::size_t max_payload = 0;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;  // the server's protocol language
  DiagnosticWriter diagnostics;
  // The topology report counters; none: they are not kept.
  std::shared_ptr<ReportDeliveryCounters> report_counters;
  // The console operator a change is made for, when the console user makes it on an operator's
  // request; empty otherwise. The records of the console user's notices then name the operator.
  std::string acting_operator;
  // The user whose notices are the operator's, when not this server's console user: another
  // server's console user, for a change that server's operator made there.
  std::string acting_for;
};

using RecipientList =
    std::expected<std::vector<session_registry::RecipientSnapshot>, session_registry::SessionRegistryError>;

// The length of the longest prefix of `encoded` (text in the recipient's wire encoding) of at
// most `budget` bytes that ends on a whole character: a whole UTF-8 sequence, or a whole CP932
// character (a lead byte 0x81-0x9F or 0xE0-0xFC keeps its trail byte).
std::size_t fit_text_to_budget(std::string_view encoded, std::size_t budget, bool utf8);

// The console user's current nickname; empty when unset or its lock is poisoned.
std::string console_nickname(const NoticeDeliveryContext& context);

// Records the event (when the log is configured), then sends each recipient its copy. True when
// every recipient got its copy; false when the selection failed or any recipient failed.
bool deliver_operator_notice(const NoticeDeliveryContext& context, std::optional<std::uint64_t> category,
                             const RecipientList& recipients, std::string_view text, std::string_view code,
                             std::optional<OperatorNotice> notice);

// Operators (Moderator and above) whose modes share no bit with `mask`.
bool deliver_operator_notice_to_level(const NoticeDeliveryContext& context, std::uint64_t mask, std::string_view text,
                                      std::string_view code, std::optional<OperatorNotice> notice);

// The per-category senders.
void send_ghost_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice);
void send_cloak_notice(const NoticeDeliveryContext& context, std::string_view user_name, bool cloaked,
                       std::string_view actor);
void send_chat_flood_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice);
void send_level_wallop(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice);
void send_muzzle_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice);
void send_friend_notice(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice);
void send_config_variable_wallop(const NoticeDeliveryContext& context, std::string_view text, OperatorNotice notice);

struct FriendChange {
  std::string actor;
  std::string target;
  bool added = false;
};
// Nothing at all, not even the event, when `notify` is false.
void send_friend_change_notice(bool notify, const NoticeDeliveryContext& context, protocol_text::ProtocolLocale locale,
                               const FriendChange& change);

// With no category every operator is selected and the event records no category.
bool send_privileged_mutation_notice(const NoticeDeliveryContext& context, std::optional<std::uint64_t> category,
                                     std::string_view text, OperatorNotice notice);

// A server-link topology report (a server joined or left the network) as message 404 to each
// operator (above User) whose modes share no bit with `mask`, the text encoded for each and never
// cut: a recipient whose encoding cannot carry it, or whose frame cannot be built, is passed
// over. The console user's copy carries the notice's record (`record`, its JSON object; empty for
// none). Answers how many frames were queued; a failed selection answers 0 and counts a snapshot
// failure.
std::uint64_t send_operator_category_report(const NoticeDeliveryContext& context, std::string_view text,
                                            std::uint64_t mask, std::string_view record = {});

// The console user's copy of a notice: the notice's frame followed, in the same buffer, by its
// record's frame; the notice's frame alone without a record or when the record does not fit.
[[nodiscard]] protocol::Bytes console_notice_copy(const protocol::Bytes& frame, std::string_view record,
                                                  std::size_t max_payload);

}  // namespace korvane::operator_notices
