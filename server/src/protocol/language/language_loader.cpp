#include "protocol/language/language_loader.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "protocol/language/known_entries.hpp"
#include "protocol/language/language_file.hpp"
#include "utf8.hpp"

namespace korvane::protocol_language {
namespace {

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim(std::string_view text) { return trim_language_name(text); }

// The whole file when it is a readable UTF-8 file of at most MAX_LANGUAGE_FILE_BYTES.
std::optional<std::string> read_language_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > MAX_LANGUAGE_FILE_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(MAX_LANGUAGE_FILE_BYTES) + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The file may have grown since its size was read.
  if (text.size() > MAX_LANGUAGE_FILE_BYTES) return std::nullopt;
  if (!encoding::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::string_view to_string(RejectReason reason) {
  switch (reason) {
    case RejectReason::UnknownKey: return "unknown_key";
    case RejectReason::PlaceholderMismatch: return "placeholder_mismatch";
  }
  return "unknown_key";
}

LoadedLanguage parse_protocol_language_text(std::string_view text,
                                            const protocol_text::ProtocolTextMap& known) {
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  // Every (section, variable) with its first value, in section then variable order.
  protocol_text::ProtocolTextMap entries;
  std::string section;  // empty before the first header and after an empty one: entries skipped
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
    if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
      section = std::string(trim(line.substr(1, line.size() - 2)));
      continue;
    }
    if (section.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view variable = trim(line.substr(0, equals));
    if (variable.empty()) continue;
    entries.try_emplace({section, std::string(variable)}, std::string(trim(line.substr(equals + 1))));
  }
  LoadedLanguage loaded;
  for (auto& [name, value] : entries) {
    const auto entry = known.find(name);
    if (entry == known.end()) {
      loaded.rejected.push_back({name.first, name.second, RejectReason::UnknownKey});
    } else if (protocol_text::protocol_text_placeholders(value) !=
               protocol_text::protocol_text_placeholders(entry->second)) {
      loaded.rejected.push_back({name.first, name.second, RejectReason::PlaceholderMismatch});
    } else {
      // A line cannot carry white space at its ends: a value that is the built-in text without
      // it (the template's line left as written) keeps that text whole, so that the words the
      // server puts beside it ("user " + name + " is not online") stay apart.
      if (value == trim(entry->second)) value = entry->second;
      loaded.accepted.emplace(name, std::move(value));
    }
  }
  return loaded;
}

LanguageFileOutcome read_protocol_language_file(const std::filesystem::path& data_root,
                                                std::string_view name,
                                                const protocol_text::ProtocolTextMap& known) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) return LanguageNotConfigured{};
  const auto path = language_file_path(data_root, trimmed);
  if (!path) return LanguageNotFound{};
  const auto text = read_language_file(*path);
  if (!text) return LanguageNotFound{};
  return parse_protocol_language_text(*text, known);
}

void load_protocol_language(const std::filesystem::path& data_root, std::string_view name,
                            const DiagnosticLine& diagnostic) {
  // No language file configured (the usual case): the known entries, and with them the console
  // catalogs they are read from (about half a MiB, parsed once and kept), are not needed.
  if (trim(name).empty()) {
    protocol_text::swap_protocol_text_table(nullptr);
    return;
  }
  const protocol_text::ProtocolTextMap known = collect_protocol_text_entries();
  const LanguageFileOutcome outcome = read_protocol_language_file(data_root, name, known);
  if (std::holds_alternative<LanguageNotConfigured>(outcome)) {
    protocol_text::swap_protocol_text_table(nullptr);
    return;
  }
  if (std::holds_alternative<LanguageNotFound>(outcome)) {
    protocol_text::swap_protocol_text_table(nullptr);
    diagnostic("KORVANE_PROTOCOL_LANGUAGE result=not_found");
    return;
  }
  const LoadedLanguage& loaded = std::get<LoadedLanguage>(outcome);
  const std::size_t installed = protocol_text::install_protocol_texts(loaded.accepted);
  diagnostic("KORVANE_PROTOCOL_LANGUAGE installed=" + std::to_string(installed));
  for (const RejectedEntry& rejected : loaded.rejected) {
    diagnostic("KORVANE_PROTOCOL_LANGUAGE_SKIPPED section=" + rejected.section + " variable=" +
               rejected.variable + " reason=" + std::string(to_string(rejected.reason)));
  }
}

}  // namespace korvane::protocol_language
