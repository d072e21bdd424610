#include "app/import/facenap/config_file.hpp"

#include <optional>

#include <fmt/format.h>

#include "app/import/facenap/crlf_lines.hpp"
#include "app/import/facenap/facenap_fields.hpp"
#include "ascii_case.hpp"
#include "cp932.hpp"

namespace korvane::facenap {
namespace {

using ConfigKind = FaceNapConfigErrorKind;

std::optional<ConfigKind> config_line_fault(LineFault fault) {
  switch (fault) {
    case LineFault::None: return std::nullopt;
    case LineFault::BareLineFeed: return ConfigKind::BareLineFeed;
    case LineFault::StrayCarriageReturn: return ConfigKind::StrayCarriageReturn;
    case LineFault::NulCharacter: return ConfigKind::NulCharacter;
  }
  return std::nullopt;
}

std::string_view variant_name(ConfigKind kind) {
  switch (kind) {
    case ConfigKind::Undecodable: return "Undecodable";
    case ConfigKind::Malformed: return "Malformed";
    case ConfigKind::BareLineFeed: return "BareLineFeed";
    case ConfigKind::StrayCarriageReturn: return "StrayCarriageReturn";
    case ConfigKind::NulCharacter: return "NulCharacter";
    case ConfigKind::KeyOutsideSection: return "KeyOutsideSection";
    case ConfigKind::DuplicateSection: return "DuplicateSection";
    case ConfigKind::DuplicateKey: return "DuplicateKey";
  }
  return "Undecodable";
}

// Duplicates are found through the hash indices that the document keeps for its lookups, so
// that a crafted file of many sections or keys costs one pass; the first occurrence still wins.
struct ConfigReader {
  FaceNapConfig config;
  std::vector<std::uint64_t> section_lines;  // the header line of each section

  std::optional<FaceNapConfigError> read_line(std::string_view text, std::uint64_t line) {
    text = trim_control_bytes(text);
    if (text.empty() || text.front() == ';') return std::nullopt;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
      const std::string_view name = trim_control_bytes(text.substr(1, text.size() - 2));
      const auto index = static_cast<std::uint32_t>(config.sections.size());
      const auto earlier = config.section_index.find_or_insert(folded_name_hash(name), index, [&](std::uint32_t at) {
        return encoding::equal_ignoring_ascii_case(config.sections[at].name, name);
      });
      if (earlier) return FaceNapConfigError{ConfigKind::DuplicateSection, line, std::string(name), {}, section_lines[*earlier]};
      config.sections.push_back(FaceNapConfigSection{std::string(name), {}, {}});
      section_lines.push_back(line);
      return std::nullopt;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return FaceNapConfigError{ConfigKind::Malformed, line};
    const std::string_view key = trim_control_bytes(text.substr(0, equals));
    if (key.empty()) return FaceNapConfigError{ConfigKind::Malformed, line};
    if (config.sections.empty()) return FaceNapConfigError{ConfigKind::KeyOutsideSection, line};
    FaceNapConfigSection& section = config.sections.back();
    const auto index = static_cast<std::uint32_t>(section.entries.size());
    const auto earlier = section.key_index.find_or_insert(folded_name_hash(key), index, [&](std::uint32_t at) {
      return encoding::equal_ignoring_ascii_case(section.entries[at].key, key);
    });
    if (earlier) {
      return FaceNapConfigError{ConfigKind::DuplicateKey, line, section.name, std::string(key),
                                section.entries[*earlier].line};
    }
    section.entries.push_back(
        FaceNapConfigEntry{std::string(key), std::string(trim_control_bytes(text.substr(equals + 1))), line});
    return std::nullopt;
  }
};

}  // namespace

std::uint64_t folded_name_hash(std::string_view name) noexcept {
  // FNV-1a over the folded bytes, then a finalizer that spreads every bit into the high half,
  // which places the slot and forms the tag of the index.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(encoding::ascii_lower(c));
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

const FaceNapConfigEntry* find_config_entry(const FaceNapConfig& config, std::string_view section,
                                            std::string_view key) {
  const auto at = config.section_index.find(folded_name_hash(section), [&](std::uint32_t index) {
    return encoding::equal_ignoring_ascii_case(config.sections[index].name, section);
  });
  if (!at) return nullptr;
  const FaceNapConfigSection& found = config.sections[*at];
  const auto entry = found.key_index.find(folded_name_hash(key), [&](std::uint32_t index) {
    return encoding::equal_ignoring_ascii_case(found.entries[index].key, key);
  });
  return entry ? &found.entries[*entry] : nullptr;
}

std::string config_error_text(const FaceNapConfigError& error) {
  switch (error.kind) {
    case ConfigKind::Undecodable: return "FaceNap config is not valid CP932";
    case ConfigKind::Malformed: return fmt::format("FaceNap config line {} is neither a section nor a key", error.line);
    case ConfigKind::BareLineFeed: return fmt::format("FaceNap config line {} ends with LF without CR", error.line);
    case ConfigKind::StrayCarriageReturn:
      return fmt::format("FaceNap config line {} has CR that is not followed by LF", error.line);
    case ConfigKind::NulCharacter: return fmt::format("FaceNap config line {} contains NUL", error.line);
    case ConfigKind::KeyOutsideSection:
      return fmt::format("FaceNap config line {} has a key outside any section", error.line);
    case ConfigKind::DuplicateSection:
      return fmt::format("FaceNap config line {} repeats section [{}] (first at line {})", error.line, error.section,
                         error.first);
    case ConfigKind::DuplicateKey:
      return fmt::format("FaceNap config line {} repeats [{}] {} (first at line {})", error.line, error.section,
                         error.key, error.first);
  }
  return {};
}

std::string_view config_error_id(FaceNapConfigErrorKind kind) {
  switch (kind) {
    case ConfigKind::Undecodable: return "config-not-cp932";
    case ConfigKind::Malformed: return "config-malformed-line";
    case ConfigKind::BareLineFeed: return "config-bare-lf";
    case ConfigKind::StrayCarriageReturn: return "config-stray-cr";
    case ConfigKind::NulCharacter: return "config-nul";
    case ConfigKind::KeyOutsideSection: return "config-key-outside-section";
    case ConfigKind::DuplicateSection: return "config-duplicate-section";
    case ConfigKind::DuplicateKey: return "config-duplicate-key";
  }
  return "config-not-cp932";
}

std::ostream& operator<<(std::ostream& out, const FaceNapConfigError& error) {
  out << variant_name(error.kind);
  switch (error.kind) {
    case ConfigKind::Undecodable: return out;
    case ConfigKind::DuplicateSection:
      return out << fmt::format(" {{ section: \"{}\", line: {}, first: {} }}", error.section, error.line, error.first);
    case ConfigKind::DuplicateKey:
      return out << fmt::format(" {{ section: \"{}\", key: \"{}\", line: {}, first: {} }}", error.section, error.key,
                                error.line, error.first);
    default: return out << fmt::format(" {{ line: {} }}", error.line);
  }
}

std::expected<FaceNapConfig, FaceNapConfigError> parse_facenap_config(std::string_view bytes) {
  const auto text = encoding::decode_cp932_text(bytes);
  if (!text) return std::unexpected(FaceNapConfigError{ConfigKind::Undecodable});
  ConfigReader reader;
  // CR, LF and NUL stand for themselves in the decoded text, so the line rules read it as bytes.
  CrlfLines lines(*text);
  while (const auto line = lines.next()) {
    if (const auto fault = config_line_fault(line->fault)) return std::unexpected(FaceNapConfigError{*fault, line->number});
    if (auto error = reader.read_line(line->text, line->number)) return std::unexpected(std::move(*error));
  }
  return std::move(reader.config);
}

}  // namespace korvane::facenap
