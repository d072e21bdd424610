#pragma once
// The typed readers of single FaceNap configuration values, shared by the key-group readers:
// the located value of a key, the INI integer, 0/1 flags and flag pairs, bounded numbers, the
// share thresholds, the count of present keys, the read-buffer and quote check of a value, and
// the machine's host name. Every refusal names the key as the import spells it and the line of
// its entry; none carries the value. Pure except read_machine_host_name.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/import/facenap/file_readers/config_file.hpp"
#include "app/import/facenap/config_keys/config_value_error.hpp"

namespace korvane::facenap {

template <class T>
using ConfigValueResult = std::expected<T, FaceNapConfigValueError>;

// A key that the document holds: its reference, its value as written (trimmed) and its line.
struct LocatedValue {
  IniKeyRef key;
  std::string_view value;
  std::uint64_t line = 0;
};

// The key's value, or none when its section or the key is absent (ASCII case folded).
std::optional<LocatedValue> locate_config_value(const FaceNapConfig& config, IniKeyRef key);

// The refusal of a located value, with its key and line.
FaceNapConfigValueError value_error(const LocatedValue& value, ConfigValueProblem problem);
FaceNapConfigValueError value_error(const LocatedValue& value, ConfigValueProblemKind kind);
// The refusal of a key at an optional line.
FaceNapConfigValueError key_error(IniKeyRef key, std::optional<std::uint64_t> line, ConfigValueProblem problem);

// The refusals of a value that the key's own checks took but a settings operation then refused;
// the operation's own error is dropped, so that no value reaches the report.
FaceNapConfigValueError reject_key(std::optional<std::uint64_t> line, IniKeyRef key);  // Rejected
FaceNapConfigValueError reject_server_name_key(std::optional<std::uint64_t> line);  // Rejected, [Server] ReportHost
// Hashing the entrance password failed: UnacceptablePassword on [Server] LoginPass.
FaceNapConfigValueError reject_login_pass_hash(std::optional<std::uint64_t> line);
// The hash could not be stored: Rejected on [Server] LoginPass.
FaceNapConfigValueError reject_login_pass_reparse(std::optional<std::uint64_t> line);
// The client block rules could not be stored: Rejected on [Blocked] Floodster.
FaceNapConfigValueError reject_client_block_rules(std::optional<std::uint64_t> line);

enum class IniIntegerFailure : std::uint8_t { NotANumber, OutOfRange };

// An optional "-" and one or more ASCII digits, nothing else, as a signed 64-bit number.
[[nodiscard]] std::expected<std::int64_t, IniIntegerFailure> parse_ini_integer(std::string_view text);

// Any integer; every parse failure is NotDecimalInteger.
[[nodiscard]] ConfigValueResult<std::int64_t> read_integer_key(const LocatedValue& value);
// An integer from `low` to `high`: NotDecimalInteger on a parse failure, OutOfRange outside.
[[nodiscard]] ConfigValueResult<std::int64_t> read_integer_between(const LocatedValue& value, std::int64_t low,
                                                                   std::int64_t high);
[[nodiscard]] ConfigValueResult<std::uint32_t> read_positive_u32_key(const LocatedValue& value);  // 1..4294967295
[[nodiscard]] ConfigValueResult<std::uint32_t> read_u32_key(const LocatedValue& value);           // 0..4294967295
[[nodiscard]] ConfigValueResult<std::uint8_t> read_key_1_to_15(const LocatedValue& value);
[[nodiscard]] ConfigValueResult<std::uint16_t> read_key_below_1024(const LocatedValue& value);
[[nodiscard]] ConfigValueResult<std::uint16_t> read_key_1_to_65535(const LocatedValue& value);

// Exactly "0" (false) or "1" (true), else NotZeroOrOne.
[[nodiscard]] ConfigValueResult<bool> read_flag(const LocatedValue& value);
// The same for an optional key: none when it is absent.
[[nodiscard]] ConfigValueResult<std::optional<bool>> read_flag_key(const FaceNapConfig& config, IniKeyRef key);

// The flag of an optional key into `target` when the key is present.
[[nodiscard]] ConfigValueResult<void> read_flag_into(const FaceNapConfig& config, IniKeyRef key, bool& target);

// One setting written in two sections. Both keys are checked as flags; the value is given only
// when both are present and equal; DiffersFrom on the second key, naming the first, when they
// differ; none when either is absent.
[[nodiscard]] ConfigValueResult<std::optional<bool>> read_paired_flag_keys(const FaceNapConfig& config,
                                                                           IniKeyRef first, IniKeyRef second);

// A share-count threshold: on with `base` when absent; present, an integer (NotDecimalInteger),
// negative OutOfRange, else on exactly when above 0, with the value.
struct ShareThreshold {
  bool enabled = false;
  std::uint64_t value = 0;
  bool present = false;  // the key was in the file
  friend bool operator==(const ShareThreshold&, const ShareThreshold&) = default;
};
[[nodiscard]] ConfigValueResult<ShareThreshold> read_share_threshold_key(const FaceNapConfig& config, IniKeyRef key,
                                                                         std::uint64_t base);

// How many of the keys the document holds.
std::size_t count_present_keys(std::span<const IniKeyRef> keys, const FaceNapConfig& config);

// The check of a value before any key is read: LongerThanReadBuffer when its estimated CP932
// length (1 byte up to U+0080 and for the half-width katakana U+FF61..U+FF9F, 2 for any other
// character) exceeds kIniReadBufferBytes; EnclosedInQuotes when it has two characters or more
// and begins and ends with the same double quote or apostrophe.
[[nodiscard]] ConfigValueResult<void> precheck_config_value(const LocatedValue& value);

// Whether the text holds a character below U+0020 or from U+007F to U+009F (UTF-8 text).
bool has_control_character(std::string_view text);

// A host name as the system gave it (bytes up to the first zero byte) when it is UTF-8 without
// control characters; none otherwise.
std::optional<std::string> accept_machine_host_name(std::string_view raw);
// The system's host name through accept_machine_host_name; none when the call fails.
std::optional<std::string> read_machine_host_name();

}  // namespace korvane::facenap
