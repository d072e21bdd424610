#include "app/import/facenap/crlf_lines.hpp"

namespace korvane::facenap {

std::optional<CrlfLine> CrlfLines::next() {
  if (position_ >= bytes_.size()) return std::nullopt;
  const std::size_t feed = bytes_.find('\n', position_);
  CrlfLine line;
  line.number = ++number_;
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
