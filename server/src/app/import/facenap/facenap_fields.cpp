#include "app/import/facenap/facenap_fields.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace korvane::facenap {
namespace {

constexpr bool is_control_or_blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The first space in [at, end), or end: eight bytes at a time where the byte order allows, since
// most fields end within their first eight bytes and a test per byte mispredicts at each end.
const char* find_space(const char* at, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (end - at >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at, sizeof word);
      // A zero byte of `spaces` is a space; the lowest flagged byte is always a true one.
      const std::uint64_t spaces = word ^ kSpaces;
      const std::uint64_t flagged = (spaces - kOnes) & ~spaces & kHighBits;
      if (flagged != 0) return at + std::countr_zero(flagged) / 8;
      at += sizeof word;
    }
  }
  while (at != end && *at != ' ') ++at;
  return at;
}

#if defined(__SSE2__)
// The split of a line without a quote and without a byte below 0x20, as nearly every line of
// these files is: its fields are then exactly its runs of bytes other than a space, found from
// one mask of the spaces per 64 bytes, sixteen bytes compared at a time. False, with nothing
// added, for any other line, which the byte-by-byte split takes.
// `readable` (at least the line's size) is how many bytes from the line's start may be read: a
// last chunk that fits is loaded in place, its bytes past the line's end masked off, instead of
// copied out first.
bool split_plain_fields(std::string_view line, std::size_t readable, std::vector<std::string_view>& fields) {
  const char* const data = line.data();
  const std::size_t size = line.size();
  const __m128i below_space = _mm_set1_epi8(0x1F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i space = _mm_set1_epi8(' ');
  std::size_t field_start = 0;
  bool in_field = false;
  std::uint64_t space_before = 1;  // the line's start counts as a space
  for (std::size_t block = 0; block < size; block += 64) {
    // Bit i: byte block + i is a space, or past the line's end (which ends a field there too).
    std::uint64_t spaces = 0;
    for (std::size_t chunk = 0; chunk < 64 && block + chunk < size; chunk += 16) {
      const std::size_t left = size - block - chunk;
      __m128i bytes;
      // The bytes of the chunk that belong to the line.
      unsigned in_line = 0xFFFF;
      if (left >= 16 || readable - block - chunk >= 16) {
        bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block + chunk));
        if (left < 16) in_line = (1u << left) - 1;
      } else {
        alignas(16) char tail[16];
        std::memset(tail, ' ', sizeof tail);
        std::memcpy(tail, data + block + chunk, left);
        bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      }
      const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, below_space), below_space);
      if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(bytes, quote)))) & in_line) != 0) {
        fields.clear();
        return false;
      }
      spaces |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, space))))
                << chunk;
    }
    if (size - block < 64) spaces |= ~std::uint64_t{0} << (size - block);
    // A field starts at a byte other than a space after a space (or the line's start) and ends
    // at a space after a byte other than one; they alternate, so the n-th end closes the field
    // still open (carried from the block before) or else the n-th start's.
    const std::uint64_t others = ~spaces;
    std::uint64_t starts = others & ((spaces << 1) | space_before);
    std::uint64_t ends = spaces & ((others << 1) | (space_before ^ 1));
    space_before = spaces >> 63;
    if (in_field && ends != 0) {
      fields.emplace_back(data + field_start, block + static_cast<std::size_t>(std::countr_zero(ends)) - field_start);
      ends &= ends - 1;
      in_field = false;
    }
    while (starts != 0 && !in_field) {
      const std::size_t first = block + static_cast<std::size_t>(std::countr_zero(starts));
      starts &= starts - 1;
      if (ends == 0) {
        field_start = first;  // it goes on into the next block
        in_field = true;
        break;
      }
      fields.emplace_back(data + first, block + static_cast<std::size_t>(std::countr_zero(ends)) - first);
      ends &= ends - 1;
    }
  }
  if (in_field) fields.emplace_back(data + field_start, size - field_start);
  return true;
}
#endif

}  // namespace

std::size_t count_line_feeds(std::string_view text) {
  std::size_t count = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  // Each byte lane counts up by one per LF (a match is all bits set, so it is subtracted), for
  // at most 255 chunks before the lanes are summed, so that no lane wraps.
  while (text.size() - at >= 16) {
    __m128i lanes = zero;
    const std::size_t chunks = std::min<std::size_t>(255, (text.size() - at) / 16);
    for (std::size_t i = 0; i < chunks; ++i, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; at < text.size(); ++at) count += text[at] == '\n' ? 1 : 0;
  return count;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view trim_control_bytes(std::string_view bytes) {
  while (!bytes.empty() && is_control_or_blank(bytes.front())) bytes.remove_prefix(1);
  while (!bytes.empty() && is_control_or_blank(bytes.back())) bytes.remove_suffix(1);
  return bytes;
}

std::vector<std::string_view> split_facenap_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  split_facenap_fields_into(line, fields);
  return fields;
}

void split_facenap_fields_into(std::string_view line, std::vector<std::string_view>& fields) {
  split_facenap_fields_into(line, line.size(), fields);
}

void split_facenap_fields_into(std::string_view line, std::size_t readable, std::vector<std::string_view>& fields) {
  fields.clear();
#if defined(__SSE2__)
  if (split_plain_fields(line, readable, fields)) return;
#else
  (void)readable;
#endif
  // One pass of byte tests rather than a search call per field: the fields of these files are a
  // few bytes long, shorter than what such a call costs.
  const char* at = line.data();
  const char* end = at + line.size();
  while (end != at && is_control_or_blank(end[-1])) --end;
  while (true) {
    while (at != end && is_control_or_blank(*at)) ++at;
    if (at == end) break;
    if (*at == '"') {
      const char* close = at + 1;
      while (close != end && *close != '"') ++close;
      if (close == end) {
        // An unclosed quote: the rest is one field, its quote kept (a lone quote is empty).
        fields.push_back(end - at == 1 ? std::string_view{} : std::string_view(at, end));
        break;
      }
      fields.emplace_back(at + 1, close);
      at = close + 1;
      continue;
    }
    // A field that does not open with a quote runs to the next space, without the control bytes
    // before it; its start is past every such byte already.
    const char* space = find_space(at, end);
    const char* last = space;
    while (is_control_or_blank(last[-1])) --last;
    fields.emplace_back(at, last);
    at = space;
  }
}

}  // namespace korvane::facenap
