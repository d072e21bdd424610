#pragma once
// The INI configuration file of a FaceNap or SlavaNap installation ("config": CP932 text with
// CR LF line ends) read into its ordered sections of ordered keys, or refused at its first
// irregular line: nothing irregular is resolved silently. Section and key names are unique
// under ASCII case folding, and a returned document keeps the hash index of both, through which
// find_config_entry looks a key up in constant time. Pure: no I/O, no logging.

#include <cstdint>
#include <expected>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/first_seen_index.hpp"

namespace korvane::facenap {

// Names, keys and values view the decoded text that the document holds (see FaceNapConfig::text).
struct FaceNapConfigEntry {
  std::string_view key;    // trimmed, as written; never empty
  std::string_view value;  // trimmed; quotes and further '=' kept
  std::uint64_t line = 0;
  friend bool operator==(const FaceNapConfigEntry&, const FaceNapConfigEntry&) = default;
};

struct FaceNapConfigSection {
  std::string_view name;  // trimmed, as written; may be empty
  std::vector<FaceNapConfigEntry> entries;
  // The number of entries of the sections before it, which the document's key index counts
  // from; set by the reader. Equality ignores it.
  std::uint32_t first_entry = 0;
  friend bool operator==(const FaceNapConfigSection& a, const FaceNapConfigSection& b) {
    return a.name == b.name && a.entries == b.entries;
  }
};

struct FaceNapConfig {
  std::vector<FaceNapConfigSection> sections;  // in the order of their header lines
  // The file's text decoded once, which every name, key and value of a document the reader
  // returned views; copies of the document share it.
  std::shared_ptr<const char[]> text;
  // The sections under the hash of their folded names, and every entry of every section under
  // the hash of its folded key and its section's position, numbered across the sections; filled
  // by the reader. Equality ignores them.
  FirstSeenIndex section_index;
  FirstSeenIndex key_index;
  friend bool operator==(const FaceNapConfig& a, const FaceNapConfig& b) { return a.sections == b.sections; }
};

// The entry of `key` in `section`, both compared under ASCII case folding, or null when the
// section or the key is absent. Goes through the indices of a document the reader returned.
const FaceNapConfigEntry* find_config_entry(const FaceNapConfig& config, std::string_view section,
                                            std::string_view key);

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
