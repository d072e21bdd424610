#include "app/import/facenap/crlf_lines.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

namespace korvane::facenap {
namespace {

// The first CR, LF or NUL at or after `from`, or bytes.size(): sixteen bytes are compared at a
// time, since a line's text is long beside the three bytes that matter.
std::size_t first_line_control(std::string_view bytes, std::size_t from) {
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t at = from;
#if defined(__SSE2__)
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  while (size - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i found = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, carriage_return), _mm_cmpeq_epi8(block, line_feed)),
                                       _mm_cmpeq_epi8(block, nul));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(found));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
    at += 16;
  }
#endif
  while (at < size && data[at] != '\r' && data[at] != '\n' && data[at] != '\0') ++at;
  return at;
}

}  // namespace

std::optional<CrlfLine> CrlfLines::next() {
  if (position_ >= bytes_.size()) return std::nullopt;
  CrlfLine line;
  line.number = ++number_;
  // Nearly every line has no CR, LF or NUL before its CR LF: it is found in one pass. Any other
  // line is cut and checked by the rules below from its start.
  const std::size_t control = first_line_control(bytes_, position_);
  if (control + 1 < bytes_.size() && bytes_[control] == '\r' && bytes_[control + 1] == '\n') {
    line.text = bytes_.substr(position_, control - position_);
    position_ = control + 2;
    return line;
  }
  const std::size_t feed = bytes_.find('\n', position_);
  if (feed == std::string_view::npos) {
    line.text = bytes_.substr(position_);
    position_ = bytes_.size();
  } else {
    line.text = bytes_.substr(position_, feed - position_);
    position_ = feed + 1;
    if (!line.text.ends_with('\r')) {
      line.fault = LineFault::BareLineFeed;
      return line;
    }
    line.text.remove_suffix(1);
  }
  if (line.text.find('\r') != std::string_view::npos) {
    line.fault = LineFault::StrayCarriageReturn;
  } else if (line.text.find('\0') != std::string_view::npos) {
    line.fault = LineFault::NulCharacter;
  }
  return line;
}

}  // namespace korvane::facenap
