#pragma once
// Wallops (627, operators to operators) and announcements (628, administrators to everyone): the
// sender's level is checked, the text decoded and recorded, and each local recipient gets
// "<sender> <text>" in its own encoding, the text cut to fit the payload limit at a character
// boundary; then the server links are told. Runs on the command's task; never waits.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::operator_notices {

// The server links' side of a relayed text; the server holds none while no link service runs.
class LinkTextRelay {
 public:
  virtual ~LinkTextRelay() = default;
  virtual void relay_text_to_links(std::uint16_t type, std::string_view sender, std::string_view text,
                                   std::uint8_t relay_kind) = 0;
};

using ReplyFrames = std::expected<std::vector<protocol::Bytes>, session_registry::SessionRegistryError>;

ReplyFrames relay_client_wallop(const NoticeDeliveryContext& context, LinkTextRelay* links,
                                const session_registry::SessionHandle& sender, std::string_view payload, bool utf8);
ReplyFrames relay_client_announcement(const NoticeDeliveryContext& context, LinkTextRelay* links,
                                      const session_registry::SessionHandle& sender, std::string_view payload,
                                      bool utf8);

// "<sender> <text>" as one frame of the type in the recipient's encoding (UTF-8 or CP932), the
// text cut to fit the payload limit at a character boundary (an empty text stays empty);
// otherwise the id of the step that failed ("sender-encoding", "text-encoding", "payload-too-large", "frame-encoding").
[[nodiscard]] std::expected<protocol::Bytes, std::string_view> encode_relayed_text(std::uint16_t type,
                                                                                  std::string_view sender,
                                                                                  std::string_view text, bool utf8,
                                                                                  std::size_t max_payload);

// 404 "permission denied" for the sender; nothing when no reply is wanted or it cannot be built.
std::vector<protocol::Bytes> wallop_permission_denied_reply(const NoticeDeliveryContext& context, bool utf8,
                                                            bool reply_wanted);

// "<sender> text" recorded as an admin.action event of category WALLOP, when the log is configured.
void record_wallop_event(const NoticeDeliveryContext& context, std::string_view sender, std::string_view text);

}  // namespace korvane::operator_notices
