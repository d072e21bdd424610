#include "app/import/facenap/file_readers/config_file.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "app/import/facenap/crlf_lines.hpp"
#include "app/import/facenap/facenap_fields.hpp"
#include "huge_pages.hpp"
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

// The hash of a name with its ASCII capitals made small, eight bytes at a time and without a
// folded copy; `seed` keeps the keys of different sections apart in the one key index. The
// finalizer spreads every bit into the high half, which places the slot and forms the tag.
std::uint64_t folded_name_hash(std::string_view name, std::uint64_t seed) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15ULL;
  std::uint64_t hash = (seed + 1) * kMultiplier ^ name.size();
  std::size_t at = 0;
  const auto mix = [&](std::uint64_t word) {
    hash = (hash ^ encoding::ascii_lower_word(word)) * kMultiplier;
    hash ^= hash >> 29;
  };
  for (; name.size() - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + at, sizeof word);
    mix(word);
  }
  if (at < name.size()) {
    std::uint64_t word = 0;
    for (std::size_t n = at; n < name.size(); ++n) word = word << 8 | static_cast<unsigned char>(name[n]);
    mix(word);
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash;
}

std::uint64_t section_hash(std::string_view name) { return folded_name_hash(name, 0); }
std::uint64_t key_hash(std::size_t section, std::string_view key) { return folded_name_hash(key, section + 1); }

// An upper bound of the entries a file can hold, to size the entry list and the key index once:
// every entry takes a line and an '=' (a byte that no double-byte character holds). Sixteen
// bytes are counted at a time, in byte counters that are summed before they can overflow.
std::size_t most_entries(std::string_view bytes) {
  std::size_t feeds = 0;
  std::size_t equals = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i equals_sign = _mm_set1_epi8('=');
  const __m128i zero = _mm_setzero_si128();
  const auto sum = [&](__m128i counters) {
    const __m128i halves = _mm_sad_epu8(counters, zero);
    return static_cast<std::size_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
  };
  while (bytes.size() - at >= 16) {
    __m128i feed_counters = zero;
    __m128i equals_counters = zero;
    const std::size_t blocks = std::min<std::size_t>((bytes.size() - at) / 16, 255);
    for (std::size_t n = 0; n < blocks; ++n, at += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
      feed_counters = _mm_sub_epi8(feed_counters, _mm_cmpeq_epi8(block, line_feed));
      equals_counters = _mm_sub_epi8(equals_counters, _mm_cmpeq_epi8(block, equals_sign));
    }
    feeds += sum(feed_counters);
    equals += sum(equals_counters);
  }
#endif
  for (; at < bytes.size(); ++at) {
    feeds += bytes[at] == '\n' ? 1 : 0;
    equals += bytes[at] == '=' ? 1 : 0;
  }
  return std::min(feeds + 1, equals);
}

// Duplicates are found through the hash indices that the document keeps for its lookups, so
// that a crafted file of many sections or keys costs one pass; the first occurrence still wins.
// The entries of the section being read wait in one list sized for the whole file, and move to
// their section when it ends.
//
// A key's slot in the key index is most often not in the cache: a key is kept in the index some
// lines after its own, its slot fetched meanwhile, so that the fetches of several lines overlap.
// Before any other refusal, at a section header and at the end, the keys still held are kept
// first, in line order, so that a repeated key is still the first refusal of the file.
struct ConfigReader {
  static constexpr std::size_t kHeldKeys = 8;

  struct HeldKey {
    std::uint64_t hash = 0;
    std::uint32_t entry = 0;  // among every section's entries
  };

  FaceNapConfig config;
  std::vector<std::uint64_t> section_lines;  // the header line of each section
  std::vector<FaceNapConfigEntry> pending;   // the entries of the last section
  std::uint32_t entry_count = 0;             // of every section so far
  std::array<HeldKey, kHeldKeys> held{};     // keys of the last section not yet in the index
  std::size_t held_first = 0;
  std::size_t held_count = 0;

  explicit ConfigReader(std::size_t entries) {
    pending.reserve(entries);
    os_memory::advise_huge_pages(pending.data(), entries * sizeof(FaceNapConfigEntry));
    config.key_index.reserve(entries);
  }

  const FaceNapConfigEntry& entry_at(std::uint32_t entry) const {
    return pending[entry - config.sections.back().first_entry];
  }

  // Keeps the oldest held key in the index, or gives the refusal of its line.
  std::optional<FaceNapConfigError> keep_oldest() {
    const HeldKey key = held[held_first];
    held_first = (held_first + 1) % kHeldKeys;
    --held_count;
    const std::uint32_t first = config.sections.back().first_entry;
    const std::string_view name = entry_at(key.entry).key;
    const auto earlier = config.key_index.find_or_insert(key.hash, key.entry, [&](std::uint32_t at) {
      return at >= first && encoding::equal_ignoring_ascii_case(entry_at(at).key, name);
    });
    if (!earlier) return std::nullopt;
    return FaceNapConfigError{ConfigKind::DuplicateKey, entry_at(key.entry).line,
                              std::string(config.sections.back().name), std::string(name), entry_at(*earlier).line};
  }

  std::optional<FaceNapConfigError> keep_held() {
    while (held_count != 0) {
      if (auto error = keep_oldest()) return error;
    }
    return std::nullopt;
  }

  // The refusal of a line, unless a key held from an earlier line is refused first.
  std::optional<FaceNapConfigError> refuse(FaceNapConfigError error) {
    if (auto earlier = keep_held()) return earlier;
    return error;
  }

  void close_section() {
    if (config.sections.empty()) return;
    config.sections.back().entries.assign(pending.begin(), pending.end());
    pending.clear();
  }

  std::expected<FaceNapConfig, FaceNapConfigError> finish() && {
    if (auto error = keep_held()) return std::unexpected(std::move(*error));
    if (!config.sections.empty()) config.sections.back().entries = std::move(pending);
    return std::move(config);
  }

  std::optional<FaceNapConfigError> read_line(std::string_view text, std::uint64_t line) {
    text = trim_control_bytes(text);
    if (text.empty() || text.front() == ';') return std::nullopt;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
      if (auto error = keep_held()) return error;
      const std::string_view name = trim_control_bytes(text.substr(1, text.size() - 2));
      const auto index = static_cast<std::uint32_t>(config.sections.size());
      const auto earlier = config.section_index.find_or_insert(section_hash(name), index, [&](std::uint32_t at) {
        return encoding::equal_ignoring_ascii_case(config.sections[at].name, name);
      });
      if (earlier) return FaceNapConfigError{ConfigKind::DuplicateSection, line, std::string(name), {}, section_lines[*earlier]};
      close_section();
      config.sections.push_back(FaceNapConfigSection{name, {}, entry_count});
      section_lines.push_back(line);
      return std::nullopt;
    }
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return refuse(FaceNapConfigError{ConfigKind::Malformed, line});
    const std::string_view key = trim_control_bytes(text.substr(0, equals));
    if (key.empty()) return refuse(FaceNapConfigError{ConfigKind::Malformed, line});
    if (config.sections.empty()) return FaceNapConfigError{ConfigKind::KeyOutsideSection, line};
    const std::uint64_t hash = key_hash(config.sections.size() - 1, key);
    config.key_index.prefetch(hash);
    pending.push_back(FaceNapConfigEntry{key, trim_control_bytes(text.substr(equals + 1)), line});
    if (held_count == kHeldKeys) {
      if (auto error = keep_oldest()) return error;
    }
    held[(held_first + held_count) % kHeldKeys] = HeldKey{hash, entry_count++};
    ++held_count;
    return std::nullopt;
  }
};

}  // namespace

const FaceNapConfigEntry* find_config_entry(const FaceNapConfig& config, std::string_view section,
                                            std::string_view key) {
  const auto at = config.section_index.find(section_hash(section), [&](std::uint32_t index) {
    return encoding::equal_ignoring_ascii_case(config.sections[index].name, section);
  });
  if (!at) return nullptr;
  const FaceNapConfigSection& found = config.sections[*at];
  const auto in_section = [&](std::uint32_t index) {
    return index >= found.first_entry && index - found.first_entry < found.entries.size();
  };
  const auto entry = config.key_index.find(key_hash(*at, key), [&](std::uint32_t index) {
    return in_section(index) && encoding::equal_ignoring_ascii_case(found.entries[index - found.first_entry].key, key);
  });
  return entry ? &found.entries[*entry - found.first_entry] : nullptr;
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
  // Decoded once into a buffer the document keeps (a byte gives at most three bytes of text), so
  // that names, keys and values are views of it rather than a text each.
  const std::size_t capacity = bytes.size() * 3;
  std::shared_ptr<char[]> text(new char[capacity]);
  os_memory::advise_huge_pages(text.get(), capacity);
  const auto decoded = encoding::decode_cp932_into(bytes, std::span<char>(text.get(), capacity));
  if (!decoded) return std::unexpected(FaceNapConfigError{ConfigKind::Undecodable});
  ConfigReader reader(most_entries(bytes));
  reader.config.text = std::move(text);
  // CR, LF and NUL stand for themselves in the decoded text, so the line rules read it as bytes.
  CrlfLines lines(std::string_view(reader.config.text.get(), *decoded));
  while (const auto line = lines.next()) {
    if (const auto fault = config_line_fault(line->fault)) {
      return std::unexpected(std::move(*reader.refuse(FaceNapConfigError{*fault, line->number})));
    }
    if (auto error = reader.read_line(line->text, line->number)) return std::unexpected(std::move(*error));
  }
  return std::move(reader).finish();
}

}  // namespace korvane::facenap
