#include "app/import/facenap/config_keys/config_values.hpp"

#include <unistd.h>

#include <climits>
#include <limits>
#include <vector>

#include "utf8.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

bool is_control(std::int32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// A number that its reader has bounded to the range of T.
template <class T>
ConfigValueResult<T> narrowed(ConfigValueResult<std::int64_t> number) {
  if (!number) return std::unexpected(number.error());
  return static_cast<T>(*number);
}

}  // namespace

std::optional<LocatedValue> locate_config_value(const FaceNapConfig& config, IniKeyRef key) {
  const FaceNapConfigEntry* entry = find_config_entry(config, key.section, key.key);
  if (entry == nullptr) return std::nullopt;
  return LocatedValue{key, entry->value, entry->line};
}

FaceNapConfigValueError value_error(const LocatedValue& value, ConfigValueProblem problem) {
  return FaceNapConfigValueError{value.line, problem, value.key};
}

FaceNapConfigValueError value_error(const LocatedValue& value, ConfigValueProblemKind kind) {
  return value_error(value, ConfigValueProblem::of(kind));
}

FaceNapConfigValueError key_error(IniKeyRef key, std::optional<std::uint64_t> line, ConfigValueProblem problem) {
  return FaceNapConfigValueError{line, problem, key};
}

FaceNapConfigValueError reject_key(std::optional<std::uint64_t> line, IniKeyRef key) {
  return key_error(key, line, ConfigValueProblem::of(Kind::Rejected));
}

FaceNapConfigValueError reject_server_name_key(std::optional<std::uint64_t> line) {
  return reject_key(line, {"Server", "ReportHost"});
}

FaceNapConfigValueError reject_login_pass_hash(std::optional<std::uint64_t> line) {
  return key_error({"Server", "LoginPass"}, line, ConfigValueProblem::of(Kind::UnacceptablePassword));
}

FaceNapConfigValueError reject_login_pass_reparse(std::optional<std::uint64_t> line) {
  return reject_key(line, {"Server", "LoginPass"});
}

FaceNapConfigValueError reject_client_block_rules(std::optional<std::uint64_t> line) {
  return reject_key(line, {"Blocked", "Floodster"});
}

std::expected<std::int64_t, IniIntegerFailure> parse_ini_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::unexpected(IniIntegerFailure::NotANumber);
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(IniIntegerFailure::NotANumber);
  }
  // Accumulated as a negative number, whose range holds the magnitude of the smallest value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : digits) {
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return std::unexpected(IniIntegerFailure::OutOfRange);
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) return std::unexpected(IniIntegerFailure::OutOfRange);
  return -value;
}

ConfigValueResult<std::int64_t> read_integer_key(const LocatedValue& value) {
  const auto number = parse_ini_integer(value.value);
  if (!number) return std::unexpected(value_error(value, Kind::NotDecimalInteger));
  return *number;
}

ConfigValueResult<std::int64_t> read_integer_between(const LocatedValue& value, std::int64_t low, std::int64_t high) {
  const auto number = read_integer_key(value);
  if (!number) return number;
  if (*number < low || *number > high) return std::unexpected(value_error(value, Kind::OutOfRange));
  return *number;
}

ConfigValueResult<std::uint32_t> read_positive_u32_key(const LocatedValue& value) {
  return narrowed<std::uint32_t>(read_integer_between(value, 1, UINT32_MAX));
}

ConfigValueResult<std::uint32_t> read_u32_key(const LocatedValue& value) {
  return narrowed<std::uint32_t>(read_integer_between(value, 0, UINT32_MAX));
}

ConfigValueResult<std::uint8_t> read_key_1_to_15(const LocatedValue& value) {
  return narrowed<std::uint8_t>(read_integer_between(value, 1, 15));
}

ConfigValueResult<std::uint16_t> read_key_below_1024(const LocatedValue& value) {
  return narrowed<std::uint16_t>(read_integer_between(value, 0, 1023));
}

ConfigValueResult<std::uint16_t> read_key_1_to_65535(const LocatedValue& value) {
  return narrowed<std::uint16_t>(read_integer_between(value, 1, 65535));
}

ConfigValueResult<bool> read_flag(const LocatedValue& value) {
  if (value.value == "0") return false;
  if (value.value == "1") return true;
  return std::unexpected(value_error(value, Kind::NotZeroOrOne));
}

ConfigValueResult<std::optional<bool>> read_flag_key(const FaceNapConfig& config, IniKeyRef key) {
  const auto value = locate_config_value(config, key);
  if (!value) return std::optional<bool>{};
  const auto flag = read_flag(*value);
  if (!flag) return std::unexpected(flag.error());
  return std::optional<bool>(*flag);
}

ConfigValueResult<void> read_flag_into(const FaceNapConfig& config, IniKeyRef key, bool& target) {
  const auto flag = read_flag_key(config, key);
  if (!flag) return std::unexpected(flag.error());
  if (*flag) target = **flag;
  return {};
}

ConfigValueResult<std::optional<bool>> read_paired_flag_keys(const FaceNapConfig& config, IniKeyRef first,
                                                             IniKeyRef second) {
  const auto first_flag = read_flag_key(config, first);
  if (!first_flag) return first_flag;
  const auto second_value = locate_config_value(config, second);
  if (!second_value) return std::optional<bool>{};
  const auto second_flag = read_flag(*second_value);
  if (!second_flag) return std::unexpected(second_flag.error());
  if (!*first_flag) return std::optional<bool>{};
  if (**first_flag != *second_flag) {
    return std::unexpected(value_error(*second_value, ConfigValueProblem::naming(Kind::DiffersFrom, first)));
  }
  return std::optional<bool>(*second_flag);
}

ConfigValueResult<ShareThreshold> read_share_threshold_key(const FaceNapConfig& config, IniKeyRef key,
                                                           std::uint64_t base) {
  const auto value = locate_config_value(config, key);
  if (!value) return ShareThreshold{true, base};
  const auto number = read_integer_between(*value, 0, std::numeric_limits<std::int64_t>::max());
  if (!number) return std::unexpected(number.error());
  return ShareThreshold{*number > 0, static_cast<std::uint64_t>(*number), true};
}

std::size_t count_present_keys(std::span<const IniKeyRef> keys, const FaceNapConfig& config) {
  std::size_t present = 0;
  for (const IniKeyRef key : keys) present += find_config_entry(config, key.section, key.key) != nullptr ? 1 : 0;
  return present;
}

ConfigValueResult<void> precheck_config_value(const LocatedValue& value) {
  const std::string_view text = value.value;
  std::size_t estimate = 0;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++characters) {
    const std::int32_t c = encoding::next_code_point(text, at);
    estimate += (c >= 0 && c <= 0x80) || (c >= 0xff61 && c <= 0xff9f) ? 1 : 2;
  }
  if (estimate > kIniReadBufferBytes) return std::unexpected(value_error(value, Kind::LongerThanReadBuffer));
  // A quote is one byte, so the first and last bytes are the first and last characters.
  if (characters >= 2 && text.front() == text.back() && (text.front() == '"' || text.front() == '\'')) {
    return std::unexpected(value_error(value, Kind::EnclosedInQuotes));
  }
  return {};
}

bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::int32_t c = encoding::next_code_point(text, at);
    if (c >= 0 && is_control(c)) return true;
  }
  return false;
}

std::optional<std::string> accept_machine_host_name(std::string_view raw) {
  const std::string_view name = raw.substr(0, raw.find('\0'));
  if (!encoding::is_valid_utf8(name) || has_control_character(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> read_machine_host_name() {
  const long limit = ::sysconf(_SC_HOST_NAME_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(std::max<long>(limit, 255)) + 1, '\0');
  if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
  buffer.back() = '\0';
  return accept_machine_host_name(std::string_view(buffer.data(), buffer.size()));
}

}  // namespace korvane::facenap
