#include "cp932.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "cp932_tables/cp932_tables.hpp"
#include "utf8.hpp"

namespace korvane::encoding {

namespace tables = cp932_tables;

namespace {

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// Reads the character at in[i] (i < n) and moves i past it, or gives kNoCharacter for
// 0xA0, 0xFD-0xFF, a lead byte at the end or before a byte that cannot trail, and a pair
// that has no character.
inline char32_t next_cp932_char(const std::uint8_t* in, std::size_t& i, std::size_t n,
                                std::span<const std::uint16_t, tables::kPointerCount> index) {
  const std::uint8_t b = in[i];
  if (b <= 0x80) {  // ASCII, and 0x80 as U+0080
    ++i;
    return b;
  }
  if (b >= 0xA1 && b <= 0xDF) {  // half-width katakana
    ++i;
    return 0xFF61 + (b - 0xA1);
  }
  if (!is_cp932_lead_byte(b) || i + 1 >= n || !tables::is_trail_byte(in[i + 1])) {
    return kNoCharacter;
  }
  const std::size_t pointer = tables::pointer_of(b, in[i + 1]);
  if (pointer >= tables::kUserDefinedFirst && pointer <= tables::kUserDefinedLast) {
    i += 2;
    return tables::kUserDefinedBase + (pointer - tables::kUserDefinedFirst);
  }
  if (index[pointer] == 0) return kNoCharacter;
  i += 2;
  return index[pointer];
}

const std::uint8_t* bytes_of(std::string_view bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// The length of the run of bytes below 0x80 that starts at in[i], i < n: these stand for
// themselves in both encodings, so a caller copies or skips the run as it is. Sixteen bytes are
// tested at a time, since most text of the files read is ASCII with a few characters between.
inline std::size_t ascii_run(const std::uint8_t* in, std::size_t i, std::size_t n) {
  const std::size_t start = i;
#if defined(__SSE2__)
  while (n - i >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
    if (high != 0) return i - start + static_cast<std::size_t>(std::countr_zero(high));
    i += 16;
  }
#endif
  while (i < n && in[i] < 0x80) ++i;
  return i - start;
}

// Writes the UTF-8 form of the bytes at `buf` (three bytes per input byte always suffice) and
// returns its length; at a byte that is no character it stops and clears `valid`.
std::size_t write_utf8(std::string_view bytes, char* buf, bool& valid) {
  const auto* in = bytes_of(bytes);
  const std::size_t n = bytes.size();
  const auto index = tables::jis0208_decode_table();
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    if (in[i] < 0x80) {
#if defined(__SSE2__)
      // Each block is stored whole, then only its ASCII counted as written: with sixteen bytes
      // left to read, at least 48 bytes of `buf` are left to write.
      std::size_t run = 16;
      while (run == 16 && n - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + o), block);
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
        run = high == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(high));
        i += run;
        o += run;
      }
      if (run != 16) continue;
#endif
      while (i < n && in[i] < 0x80) buf[o++] = static_cast<char>(in[i++]);
      continue;
    }
    const char32_t cp = next_cp932_char(in, i, n, index);
    if (cp == kNoCharacter) {
      valid = false;
      return o;
    }
    U8_APPEND_UNSAFE(buf, o, cp);
  }
  return o;
}

}  // namespace

std::expected<std::string, Cp932Error> decode_cp932_text(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // A byte yields at most three UTF-8 bytes (a half-width katakana byte yields exactly three).
  if (n > std::numeric_limits<std::size_t>::max() / 3) {
    return std::unexpected(Cp932Error::InputTooLarge);
  }
  bool valid = true;
  std::string out;
  out.resize_and_overwrite(n * 3, [&](char* buf, std::size_t) {
    return write_utf8(bytes, buf, valid);
  });
  if (!valid) return std::unexpected(Cp932Error::InvalidCp932);
  return out;
}

std::expected<std::size_t, Cp932Error> decode_cp932_into(std::string_view bytes, std::span<char> out) {
  if (bytes.size() > out.size() / 3) return std::unexpected(Cp932Error::InputTooLarge);
  bool valid = true;
  const std::size_t written = write_utf8(bytes, out.data(), valid);
  if (!valid) return std::unexpected(Cp932Error::InvalidCp932);
  return written;
}

bool is_valid_cp932(std::string_view bytes) {
  const auto* in = bytes_of(bytes);
  const auto index = tables::jis0208_decode_table();
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (in[i] < 0x80) {
      i += ascii_run(in, i, bytes.size());
      continue;
    }
    if (next_cp932_char(in, i, bytes.size(), index) == kNoCharacter) return false;
  }
  return true;
}

std::expected<std::size_t, Cp932Error> encode_cp932_into(std::string_view text,
                                                         std::span<char> out) {
  const std::size_t n = text.size();
  if (out.size() < n) return std::unexpected(Cp932Error::InputTooLarge);
  const auto& codes = tables::bmp_encode_table();
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    // ASCII is its own code: a run of it is copied eight bytes at a time (the output never runs
    // ahead of the input, so the copy stays within `out`).
    while (n - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      std::memcpy(out.data() + o, &word, sizeof word);
      i += sizeof word;
      o += sizeof word;
    }
    if (i == n) break;
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      out[o++] = static_cast<char>(b);
      ++i;
      continue;
    }
    const std::int32_t cp = next_code_point(text, i);
    // Nothing outside the BMP, and no ill-formed sequence, has a code.
    const std::uint16_t code = (cp >= 0 && cp <= 0xFFFF) ? codes[static_cast<std::size_t>(cp)] : 0;
    if (code == 0) return std::unexpected(Cp932Error::UnrepresentableCp932);
    if (code >= 0x100) out[o++] = static_cast<char>(code >> 8);
    out[o++] = static_cast<char>(code & 0xFF);
  }
  return o;
}

std::expected<std::string, Cp932Error> encode_cp932_text(std::string_view text) {
  std::expected<std::size_t, Cp932Error> written;
  std::string out;
  // No character is longer in CP932 than in UTF-8, so the input length bounds the output.
  out.resize_and_overwrite(text.size(), [&](char* buf, std::size_t size) {
    written = encode_cp932_into(text, std::span<char>(buf, size));
    return written ? *written : 0;
  });
  if (!written) return std::unexpected(written.error());
  return out;
}

namespace {

constexpr std::size_t kNotCanonical = static_cast<std::size_t>(-1);

// The UTF-8 length of canonical CP932 bytes, or kNotCanonical: each character must be the
// bytes that the encoder writes for its code point.
std::size_t canonical_utf8_length(std::string_view bytes) {
  const auto* in = bytes_of(bytes);
  const std::size_t n = bytes.size();
  const auto index = tables::jis0208_decode_table();
  const auto& codes = tables::bmp_encode_table();
  std::size_t length = 0;
  std::size_t i = 0;
  while (i < n) {
    if (in[i] < 0x80) {
      const std::size_t run = ascii_run(in, i, n);
      i += run;
      length += run;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = next_cp932_char(in, i, n, index);
    if (cp == kNoCharacter) return kNotCanonical;
    // Every CP932 character is in the BMP; the user-defined area has no code to write.
    const std::uint16_t code = codes[cp];
    const std::uint16_t read = i - start == 1 ? in[start] : (in[start] << 8 | in[start + 1]);
    if (code == 0 || code != read) return kNotCanonical;
    length += cp < 0x800 ? 2 : 3;
  }
  return length;
}

}  // namespace

bool is_canonical_cp932(std::string_view bytes) {
  return canonical_utf8_length(bytes) != kNotCanonical;
}

std::optional<std::string> decode_canonical_cp932(std::string_view bytes) {
  const std::size_t length = canonical_utf8_length(bytes);
  if (length == kNotCanonical) return std::nullopt;
  // Canonical bytes are valid: the text is exactly `length` bytes.
  bool valid = true;
  std::string out;
  out.resize_and_overwrite(length, [&](char* buf, std::size_t) {
    return write_utf8(bytes, buf, valid);
  });
  return out;
}

}  // namespace korvane::encoding
