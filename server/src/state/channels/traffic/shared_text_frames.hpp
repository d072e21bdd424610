#pragma once
// The frames of one channel text, built once per (recipient encoding, sender view) and shared
// by every recipient of that pair: a text to 5,000 members is at most six encodings, not 5,000.
// The sender views are the three ways a possibly cloaked sender is shown (the name, "Cloaked/"
// and the name, "Operator"). Used under the registry lock; builds only.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "state/channels/membership/channel_frames.hpp"
#include "state/channels/membership/channel_registry.hpp"

namespace korvane::channel_membership {

class SharedTextFrames {
 public:
  // `sender` as shown to recipients that see the sender plainly; `prefix` goes before whichever
  // form a recipient is shown ("ops/" for operator messages).
  SharedTextFrames(ChannelTextKind kind, std::string_view channel, std::string sender, bool sender_cloaked,
                   std::string_view text, std::size_t payload_limit, std::string prefix = {});

  // The frame for a recipient of that level and encoding; Encoding when it cannot be built.
  const std::expected<protocol::Bytes, ChannelMembershipError>& for_recipient(std::uint64_t level, bool utf8);

 private:
  ChannelTextKind kind_;
  std::string_view channel_;
  std::string sender_;
  std::string_view text_;
  std::size_t payload_limit_;
  std::string prefix_;
  bool sender_cloaked_;
  std::array<std::optional<std::expected<protocol::Bytes, ChannelMembershipError>>, 6> built_;
};

// Counts one skipped recipient, stopping at the maximum.
inline void count_skipped(std::uint64_t& skipped) {
  if (skipped < UINT64_MAX) ++skipped;
}

}  // namespace korvane::channel_membership
