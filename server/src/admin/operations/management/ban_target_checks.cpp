#include "admin/operations/management/ban_target_checks.hpp"

#include <array>

#include "settings/record/settings_text_rules.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "storage/bans/ban_target_match.hpp"
#include "utf8.hpp"

namespace korvane::admin_management {
namespace {

using open_nap_settings::is_control_character;
using open_nap_settings::is_white_space;
using open_nap_settings::trim_white_space;

// Whether any character of the trimmed text passes the test (ill-formed bytes never do).
template <class Test>
bool any_character(std::string_view text, Test test) {
  const std::string_view trimmed = trim_white_space(text);
  std::size_t pos = 0;
  while (pos < trimmed.size()) {
    const std::int32_t c = encoding::next_code_point(trimmed, pos);
    if (c != encoding::kInvalidUtf8 && test(static_cast<char32_t>(c))) return true;
  }
  return false;
}

std::string part_or_any(const std::optional<std::string>& part) {
  if (!part) return "*";
  const std::string_view trimmed = trim_white_space(*part);
  return trimmed.empty() ? std::string("*") : std::string(trimmed);
}

bool address_part_acceptable(const std::optional<std::string>& address) {
  if (!address) return true;
  if (contains_ban_target_forbidden_char(*address)) return false;
  if (address->find(':') == std::string::npos) return true;
  return bans::normalize_ipv6_address_or_cidr(trim_white_space(*address)).has_value();
}

}  // namespace

bool is_invalid_ipv4_ban_address(std::string_view text) {
  const std::string_view address = trim_white_space(text);
  const bool numeric = !address.empty() && address.find_first_not_of("0123456789./+-") == std::string_view::npos;
  if (!numeric || address.find('.') == std::string_view::npos) return false;
  if (const auto pattern = bans::parse_address_pattern(address)) {
    return pattern->network.family != bans::IpAddress::Family::V4 || pattern->prefix > 32;
  }
  return !bans::parse_ipv4_range(address).has_value();
}

bool contains_ban_target_forbidden_char(std::string_view text) {
  return any_character(text, [](char32_t c) {
    return is_white_space(c) || is_control_character(c) || c == U'!' || c == U'"';
  });
}

bool has_blank_or_control(std::string_view text) {
  return any_character(text, [](char32_t c) { return is_white_space(c) || is_control_character(c); });
}

std::optional<std::string> build_ban_target(const std::optional<std::string>& username,
                                            const std::optional<std::string>& ip_address) {
  std::string user = part_or_any(username);
  std::string address = part_or_any(ip_address);
  if (user == "*" && address == "*") return std::nullopt;
  return user + "!" + address;
}

std::string_view error_id(AddBanRefusal refusal) {
  static constexpr std::array<std::string_view, 4> kIds = {"invalid_ban_target", "invalid_ban_duration",
                                                           "invalid_ban_reason", "invalid_ban_address"};
  return kIds[static_cast<std::size_t>(refusal)];
}

std::expected<ValidatedBan, AddBanRefusal> validate_add_ban(const admin::AddBanDocument& document) {
  if (document.username && contains_ban_target_forbidden_char(*document.username)) {
    return std::unexpected(AddBanRefusal::InvalidTarget);
  }
  if (!address_part_acceptable(document.ip_address)) return std::unexpected(AddBanRefusal::InvalidTarget);
  if (document.ip_address && is_invalid_ipv4_ban_address(*document.ip_address)) {
    return std::unexpected(AddBanRefusal::InvalidAddress);
  }
  auto target = build_ban_target(document.username, document.ip_address);
  if (!target) return std::unexpected(AddBanRefusal::InvalidTarget);
  if (const auto secs = document.duration_secs; secs && *secs != 0 && (*secs < kMinBanSeconds || *secs > kMaxBanSeconds)) {
    return std::unexpected(AddBanRefusal::InvalidDuration);
  }
  // Checked before trimming: U+0085 is white space and a control character at once.
  if (open_nap_settings::has_control_character(document.reason)) return std::unexpected(AddBanRefusal::InvalidReason);
  return ValidatedBan{std::move(*target), document.duration_secs, std::string(trim_white_space(document.reason))};
}

}  // namespace korvane::admin_management
