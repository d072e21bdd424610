#include "cp932_error.hpp"

namespace korvane::encoding {

std::string_view message(Cp932Error error) {
  switch (error) {
    case Cp932Error::InvalidCp932:
      return "input is not valid CP932";
    case Cp932Error::UnrepresentableCp932:
      return "text contains a character that CP932 cannot represent";
    case Cp932Error::InputTooLarge:
      return "input is too large to encode";
  }
  return "input is not valid CP932";
}

std::ostream& operator<<(std::ostream& out, Cp932Error error) { return out << message(error); }

}  // namespace korvane::encoding
