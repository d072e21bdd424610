#pragma once
// The INI configuration file of a FaceNap or SlavaNap installation ("config": CP932 text with
// CR LF line ends) read into its ordered sections of ordered keys, or refused at its first
// irregular line: nothing irregular is resolved silently. Section and key names are unique
// under ASCII case folding. Pure: no I/O, no logging.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <vector>

namespace korvane::facenap {

struct FaceNapConfigEntry {
  std::string key;    // trimmed, as written; never empty
  std::string value;  // trimmed; quotes and further '=' kept
  std::uint64_t line = 0;
  friend bool operator==(const FaceNapConfigEntry&, const FaceNapConfigEntry&) = default;
};

struct FaceNapConfigSection {
  std::string name;  // trimmed, as written; may be empty
  std::vector<FaceNapConfigEntry> entries;
  friend bool operator==(const FaceNapConfigSection&, const FaceNapConfigSection&) = default;
};

struct FaceNapConfig {
  std::vector<FaceNapConfigSection> sections;  // in the order of their header lines
  friend bool operator==(const FaceNapConfig&, const FaceNapConfig&) = default;
};

enum class FaceNapConfigErrorKind : std::uint8_t {
  Undecodable,
  Malformed,
  BareLineFeed,
  StrayCarriageReturn,
  NulCharacter,
  KeyOutsideSection,
  DuplicateSection,
  DuplicateKey,
};

struct FaceNapConfigError {
  FaceNapConfigErrorKind kind = FaceNapConfigErrorKind::Undecodable;
  std::uint64_t line = 0;
  std::string section;     // DuplicateSection: as on the repeating line; DuplicateKey: as stored
  std::string key;         // DuplicateKey: as on the repeating line
  std::uint64_t first = 0;  // the line of the earlier header or entry it repeats
  friend bool operator==(const FaceNapConfigError&, const FaceNapConfigError&) = default;
};

// "FaceNap config line 3 ends with LF without CR", ...
std::string config_error_text(const FaceNapConfigError& error);

// "config-not-cp932", "config-malformed-line", "config-bare-lf", "config-stray-cr",
// "config-nul", "config-key-outside-section", "config-duplicate-section", "config-duplicate-key".
std::string_view config_error_id(FaceNapConfigErrorKind kind);

// The variant and its named fields: DuplicateKey { section: "Server", key: "KEY", line: 5, first: 2 }.
std::ostream& operator<<(std::ostream& out, const FaceNapConfigError& error);

[[nodiscard]] std::expected<FaceNapConfig, FaceNapConfigError> parse_facenap_config(std::string_view bytes);

}  // namespace korvane::facenap
