#include "commands/linked/relayed/relayed_user_updates.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "links/transport/link_field_readers.hpp"
#include "message_types.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "unicode_fold.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {
namespace {

using link_events::LinkEventDisposition;

constexpr std::int64_t kFastestLinkSpeed = 10;

// The words of the text, split at runs of white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\r\n\f\v", start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

LinkEventDisposition set_link_speed(remote_user_directory::RemoteUserDirectory& directory, std::string_view sender,
                                    std::string_view text) {
  const auto speed = server_link_transport::parse_signed_decimal(encoding::trim_unicode_space(text));
  if (!speed || *speed < 0 || *speed > kFastestLinkSpeed) return LinkEventDisposition::Applied;
  const auto set = directory.set_remote_user_speed(sender, static_cast<std::uint8_t>(*speed));
  return set ? LinkEventDisposition::Applied : LinkEventDisposition::Rejected;
}

// Four counters; a part that is no decimal number takes its default (0, 0, -1, -1).
LinkEventDisposition set_transfer_counts(remote_user_directory::RemoteUserDirectory& directory,
                                         std::string_view sender, std::string_view text) {
  const std::vector<std::string_view> words = words_of(text);
  if (words.size() < 4) return LinkEventDisposition::Applied;
  constexpr std::array<std::int64_t, 4> kDefaults{0, 0, -1, -1};
  std::array<std::int64_t, 4> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    counts[i] = server_link_transport::parse_signed_decimal(words[i]).value_or(kDefaults[i]);
  }
  const auto set = directory.set_remote_user_transfer_values(sender, counts[0], counts[1], counts[2], counts[3]);
  return set ? LinkEventDisposition::Applied : LinkEventDisposition::Rejected;
}

}  // namespace

bool is_relayed_user_update(std::uint16_t type) {
  return type == protocol::kSpeedChangeType || type == protocol::kTransferCounterReportType;
}

LinkEventDisposition apply_relayed_user_update(remote_user_directory::RemoteUserDirectory* directory,
                                               std::uint16_t type, std::string_view sender,
                                               std::string_view client_payload, bool utf8) {
  const std::optional<std::string> text = protocol::decode_wire_text(client_payload, utf8);
  if (!text || directory == nullptr) return LinkEventDisposition::Rejected;
  if (type == protocol::kSpeedChangeType) return set_link_speed(*directory, sender, *text);
  return set_transfer_counts(*directory, sender, *text);
}

}  // namespace korvane::linked_commands
