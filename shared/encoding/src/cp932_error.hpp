#pragma once
// Cp932Error: why strict CP932 decoding or encoding failed, with its display texts.
// Returned by the codec in cp932.hpp; any caller may print it.

#include <ostream>
#include <string_view>

namespace korvane::encoding {

enum class Cp932Error {
  InvalidCp932,
  UnrepresentableCp932,
  InputTooLarge,
};

// The display text, e.g. "input is not valid CP932".
std::string_view message(Cp932Error error);

std::ostream& operator<<(std::ostream& out, Cp932Error error);

}  // namespace korvane::encoding
