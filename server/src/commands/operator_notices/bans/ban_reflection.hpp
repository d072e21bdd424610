#pragma once
// Bans that the access rules ask for, and the default ban duration. An address that a login
// finds under an enabled reflect-ban rule becomes a seven-day server ban of that address; the
// operators are told (while server-ban notices are on) and the linked servers get the ban.
// Blocking (rules, bans and settings live in main.sqlite): callers run these on the blocking pool.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "settings/access_rules/access_rule_match.hpp"
#include "storage/db/main_database.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"

namespace korvane::operator_notices {

inline constexpr std::int64_t kReflectedBanSeconds = 604800;
inline constexpr std::uint64_t kFallbackBanTimeoutSeconds = 2678400;
inline constexpr std::string_view kReflectedBanReason = "access restriction rule";

struct ReflectionContext {
  const db::MainDatabase* database = nullptr;  // none: nothing is reflected
  NoticeDeliveryContext notices;
  // The runtime's switch for server-ban notices; none counts as on.
  std::shared_ptr<const std::atomic<bool>> server_ban_notices;
  LinkTextRelay* links = nullptr;  // none while no link service runs
  access_rules::HostAddressResolver resolver;
  std::int64_t now = 0;  // Unix seconds
};

// Every enabled reflect-ban rule the address falls under tries one ban; the first creates it.
void reflect_access_rule_into_bans(const ReflectionContext& context, const access_rules::PeerAddress& address);

// The link text of message 8022 for a reflected ban of the mask.
std::string reflected_ban_link_text(std::string_view mask, std::string_view server_name);

// The text when server-ban notices are on, else none.
std::optional<std::string> keep_if_server_ban_notices_on(std::optional<std::string> text,
                                                         const std::shared_ptr<const std::atomic<bool>>& notices_on);

// defaultBanTimeoutSecs of the stored settings, read without writing anything; 2678400 without a
// database, without stored settings, and (with a diagnostic line) when they cannot be read.
std::uint64_t read_ban_default_timeout(const db::MainDatabase* database, const DiagnosticWriter& diagnostics);

}  // namespace korvane::operator_notices
