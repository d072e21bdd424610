#pragma once
// The run-time point rules as blocking steps over the stores: the settings read with its
// diagnostic, a delta applied by user name (channel credit, transfer completion), the transfer
// gate, the search charge, the login floor and the balance by name. Each reads the stored
// settings anew. Callers on an async task run them on the blocking pool (TransferPointGate does
// it for the transfer gate); none may run on an io thread. Diagnostics are one line each,
// "KORVANE_POINTS_DEGRADED error_id=<id>".

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/accounts/account_records.hpp"
#include "settings/documents/point_settings.hpp"
#include "storage/points/point_accounts.hpp"

namespace korvane::points {

using PointDiagnostics = std::function<void(std::string_view line)>;

// What the rules run with: the point store (none when the service has no main database) and
// where diagnostic lines go.
struct PointRuleContext {
  std::optional<PointStore> store;
  PointDiagnostics diagnostics;
};

inline constexpr std::string_view kPointsDegraded = "KORVANE_POINTS_DEGRADED";

// Writes "KORVANE_POINTS_DEGRADED error_id=<id>".
void log_point_degraded(const PointRuleContext& context, std::string_view error_id);

// The registered account of a user name (present registration); none for an unregistered name.
[[nodiscard]] std::expected<std::optional<AccountId>, db::StoreError> find_registered_account_by_name(
    const db::MainDatabase& database, std::string_view user_name);

// None without a main database (silently) or when the read fails ("settings-read").
std::optional<open_nap_settings::PointSettings> read_point_settings_logged(const PointRuleContext& context);

// Applies the delta to the registered account of the name when `apply`; nothing for an
// unregistered name. Failures are logged ("move-account-lookup", "move-apply").
void apply_point_delta_by_name(const PointRuleContext& context, std::string_view user_name, bool apply,
                               std::int64_t delta);

// A public channel message the channel accepted earns channelMessageCredit, unless its text
// begins with "~" or the feature is off.
void credit_channel_message(const PointRuleContext& context, std::string_view sender_name,
                            std::string_view text);

struct PointGateAnswer {
  bool refused = false;
  std::int64_t credit = 0;
  friend bool operator==(const PointGateAnswer&, const PointGateAnswer&) = default;
};

// Refused while the requester's balance is at the floor; the credit is channelMessageCredit.
// Every failure answers not refused with credit 0.
PointGateAnswer check_transfer_point_gate(const PointRuleContext& context, std::string_view requester_name);

// The requester of a search as the session registry holds it; none when the session is gone.
struct SearchRequester {
  std::optional<AccountId> account;  // none for an unregistered login
  std::uint8_t level = 0;
};

// The search check and charge: refused below Moderator at the floor, else charged
// acceptedSearchCost (stopping at the floor). `requester` none: the session is gone.
PointGateAnswer charge_search_points(const PointRuleContext& context, const std::optional<SearchRequester>& requester);
// The same with the settings this search already read (none: unreadable or no main database).
PointGateAnswer charge_search_points(const PointRuleContext& context,
                                     const std::optional<open_nap_settings::PointSettings>& settings,
                                     const std::optional<SearchRequester>& requester);
// The answer of that check where no stored balance decides it (no point system, or a requester
// without an account, which is never refused nor charged); none when the balance must be read.
std::optional<PointGateAnswer> search_points_without_balance(
    const PointRuleContext& context, const std::optional<open_nap_settings::PointSettings>& settings,
    const std::optional<SearchRequester>& requester);

enum class TransferCompletion : std::uint8_t { Download, Upload };  // 219, 221

// A completed download costs transferRequesterCost, a completed upload earns
// transferSharerReward; nothing for a session that is gone (`level` none) or a Leech.
void settle_transfer_points(const PointRuleContext& context, std::string_view user_name,
                            std::optional<std::uint8_t> level, TransferCompletion completion);

// The login floor: raises the account's balance to initialGrant whatever `enabled` says. The
// balance to announce (POINT_LOGIN_BALANCE) when the feature is on, else none.
std::optional<std::int64_t> apply_login_point_floor(const PointRuleContext& context, const AccountId& account);

// The balance of a name's registered account; none when there is none or on a failure
// ("balance-account-lookup", "balance-read").
std::optional<std::int64_t> read_point_balance_by_name(const PointRuleContext& context, std::string_view user_name);

}  // namespace korvane::points
