#include "settings/documents/version_banner.hpp"

namespace korvane::open_nap_settings {

std::string format_version_banner() {
  std::string banner;
  for (const char c : PRODUCT_NAME) {
    if (c == ' ') {
      banner.push_back('-');
    } else if (c >= 'a' && c <= 'z') {
      banner.push_back(static_cast<char>(c - 'a' + 'A'));
    } else {
      banner.push_back(c);
    }
  }
  banner += ' ';
  banner += PRODUCT_VERSION;
  banner += " [";
  banner += BUILD_DATE;
  banner += ']';
  return banner;
}

std::string format_version_line() { return "\tversion: " + format_version_banner(); }

}  // namespace korvane::open_nap_settings
