#pragma once
// The lines of a FaceNap text file that must end in CR LF: every LF needs a CR before it, and no
// other CR and no NUL may stand in a line. The readers of this module say which fault to report
// for which line. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::facenap {

enum class LineFault : std::uint8_t { None, BareLineFeed, StrayCarriageReturn, NulCharacter };

struct CrlfLine {
  std::uint64_t number = 0;  // from 1, empty lines counted
  std::string_view text;     // without its CR LF
  LineFault fault = LineFault::None;
};

// One line after the other: a piece that ends with LF is a line (BareLineFeed without the CR
// before it); the last piece after the last LF is a line only when it is not empty. A line
// with a CR left in it is StrayCarriageReturn, else one with a NUL NulCharacter.
class CrlfLines {
 public:
  explicit CrlfLines(std::string_view bytes) : bytes_(bytes) {}
  std::optional<CrlfLine> next();

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  std::uint64_t number_ = 0;
};

}  // namespace korvane::facenap
