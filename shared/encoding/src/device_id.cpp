#include "device_id.hpp"

#include "digest.hpp"
#include "hex_text.hpp"

namespace korvane::encoding {

namespace {
constexpr std::string_view kDeviceIdPrefix = "korvane-device:";
}  // namespace

std::string derive_device_id(std::string_view identity) {
  std::string input;
  input.reserve(kDeviceIdPrefix.size() + identity.size());
  input.append(kDeviceIdPrefix).append(identity);
  return encode_hex_lower(sha256(input));
}

}  // namespace korvane::encoding
