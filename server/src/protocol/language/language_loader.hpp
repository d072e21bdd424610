#pragma once
// Reading a protocol language file and installing its protocol texts into the catalog. Blocking
// (file I/O): run on the blocking pool. Called by the application at start-up and by the reload
// watcher.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/text/catalog.hpp"

namespace korvane::protocol_language {

inline constexpr std::uintmax_t MAX_LANGUAGE_FILE_BYTES = 1048576;

enum class RejectReason : std::uint8_t { UnknownKey, PlaceholderMismatch };

// "unknown_key" or "placeholder_mismatch".
std::string_view to_string(RejectReason reason);

struct RejectedEntry {
  std::string section;
  std::string variable;
  RejectReason reason;

  friend bool operator==(const RejectedEntry&, const RejectedEntry&) = default;
};

struct LanguageNotConfigured {};
struct LanguageNotFound {};
struct LoadedLanguage {
  protocol_text::ProtocolTextMap accepted;  // (section, variable) to text, Management included
  std::vector<RejectedEntry> rejected;      // in section, then variable order
};

using LanguageFileOutcome = std::variant<LanguageNotConfigured, LanguageNotFound, LoadedLanguage>;

// Checks the lines of a language file's text against the known entries: "[section]" lines,
// "variable=value" lines inside a section with a non-empty name, "#" and ";" comments; every
// line trimmed. The first value of a (section, variable) counts, later ones are dropped
// unreported. An entry must be known and carry exactly its default text's placeholders; the
// entries are judged in section, then variable order.
LoadedLanguage parse_protocol_language_text(std::string_view text,
                                            const protocol_text::ProtocolTextMap& known);

// The configured language's file, read and checked. The empty (trimmed) name is not
// configured; an unusable name, a missing, unreadable, non-UTF-8 or over-1-MiB file is not found.
LanguageFileOutcome read_protocol_language_file(const std::filesystem::path& data_root,
                                                std::string_view name,
                                                const protocol_text::ProtocolTextMap& known);

// Where the loader writes its diagnostic lines.
using DiagnosticLine = std::function<void(std::string_view line)>;

// Reads the file and makes the result current: no table when not configured (silently) or not
// found ("KORVANE_PROTOCOL_LANGUAGE result=not_found"); otherwise installs the accepted texts
// ("KORVANE_PROTOCOL_LANGUAGE installed=N") and reports each rejected line
// ("KORVANE_PROTOCOL_LANGUAGE_SKIPPED section=S variable=V reason=R"). Never fails.
void load_protocol_language(const std::filesystem::path& data_root, std::string_view name,
                            const DiagnosticLine& diagnostic);

}  // namespace korvane::protocol_language
