#include "admin/operations/management/channel_payload.hpp"

#include <algorithm>

#include "cp932.hpp"
#include "state/channels/membership/texts/channel_motd.hpp"

namespace korvane::admin_management {
namespace {

// Large enough for any line: the measure is taken before a limit applies.
constexpr std::size_t kUnlimitedPayload = 0xFFFF;
constexpr std::size_t kFrameHeaderBytes = 4;

}  // namespace

std::optional<std::uint64_t> wire_payload_size(std::string_view name, std::string_view text) {
  std::optional<std::uint64_t> size;
  const auto name_cp932 = encoding::encode_cp932_text(name);
  const auto text_cp932 = encoding::encode_cp932_text(text);
  if (name_cp932 && text_cp932) size = name_cp932->size() + 1 + text_cp932->size();
  const std::uint64_t utf8 = name.size() + 1 + text.size();
  return size ? std::max(*size, utf8) : utf8;
}

std::optional<std::uint64_t> motd_payload_size(std::string_view name, std::string_view motd) {
  std::optional<std::uint64_t> largest;
  for (const bool utf8 : {false, true}) {
    for (const auto& frame : channel_membership::build_channel_motd_frames(name, motd, utf8, kUnlimitedPayload)) {
      if (frame.size() < kFrameHeaderBytes) continue;
      largest = std::max<std::uint64_t>(largest.value_or(0), frame.size() - kFrameHeaderBytes);
    }
  }
  return largest;
}

}  // namespace korvane::admin_management
