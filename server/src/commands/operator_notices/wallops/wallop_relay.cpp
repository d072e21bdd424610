#include "commands/operator_notices/wallops/wallop_relay.hpp"

#include <fmt/format.h>

#include "frame.hpp"
#include "message_types.hpp"
#include "protocol/text/catalog.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

using session_registry::RecipientSnapshot;

struct RelayKind {
  std::uint16_t type;
  std::uint8_t lowest_level;
  std::string_view code;
  RecipientList (*select)(const session_registry::SessionRegistry&);
};

const RelayKind kWallop{protocol::kWallopType, 2, "OPENNAP_CLIENT_WALLOP_DEGRADED",
                        [](const session_registry::SessionRegistry& r) { return r.collect_wallop_recipients(); }};
const RelayKind kAnnouncement{
    protocol::kAnnouncementType, 3, "OPENNAP_CLIENT_ANNOUNCEMENT_DEGRADED",
    [](const session_registry::SessionRegistry& r) { return r.collect_announcement_recipients(); }};

void wallop_degraded(const NoticeDeliveryContext& context, std::string_view code, std::string_view what) {
  write_diagnostic(context.diagnostics, fmt::format("{} error_id={}", code, what));
}

void deliver_one(const NoticeDeliveryContext& context, const RelayKind& kind, const RecipientSnapshot& recipient,
                 std::string_view sender, std::string_view text) {
  auto frame = encode_relayed_text(kind.type, sender, text, recipient.identity.utf8_text, context.max_payload);
  if (!frame) return wallop_degraded(context, kind.code, frame.error());
  const std::vector<RecipientSnapshot> one{recipient};
  const auto counts = session_registry::fan_out_frame(one, *frame);
  if (counts.stale != 0 || counts.queue_full != 0 || counts.closed != 0) {
    write_diagnostic(context.diagnostics,
                     fmt::format("{} attempted={} enqueued={} stale={} queue_full={} closed={}", kind.code,
                                 counts.attempted, counts.enqueued, counts.stale, counts.queue_full, counts.closed));
  }
}

ReplyFrames relay(const NoticeDeliveryContext& context, LinkTextRelay* links, const RelayKind& kind,
                  const session_registry::SessionHandle& sender, std::string_view payload, bool utf8) {
  auto profile = context.registry->read_session_profile(sender);
  if (!profile) return std::unexpected(profile.error());
  if (!*profile) return std::vector<protocol::Bytes>{};
  if ((*profile)->level < kind.lowest_level) {
    return wallop_permission_denied_reply(context, utf8, !(*profile)->hides_error);
  }
  if (payload.empty()) return std::vector<protocol::Bytes>{};
  const auto text = protocol::decode_wire_text(payload, utf8);
  if (!text) {
    wallop_degraded(context, kind.code, "text-decoding");
    return std::vector<protocol::Bytes>{};
  }
  const std::string& name = (*profile)->display_name;
  record_wallop_event(context, name, *text);
  const RecipientList recipients = kind.select(*context.registry);
  if (!recipients) {
    wallop_degraded(context, kind.code, "recipient-snapshot");
    return std::vector<protocol::Bytes>{};
  }
  for (const RecipientSnapshot& recipient : *recipients) deliver_one(context, kind, recipient, name, *text);
  if (links != nullptr) links->relay_text_to_links(kind.type, name, *text, 0);
  return std::vector<protocol::Bytes>{};
}

}  // namespace

std::expected<protocol::Bytes, std::string_view> encode_relayed_text(std::uint16_t type, std::string_view sender,
                                                                    std::string_view text, bool utf8,
                                                                    std::size_t max_payload) {
  auto encoded_sender = protocol::encode_wire_text(sender, utf8);
  if (!encoded_sender) return std::unexpected(std::string_view("sender-encoding"));
  auto encoded_text = protocol::encode_wire_text(text, utf8);
  if (!encoded_text) return std::unexpected(std::string_view("text-encoding"));
  const std::size_t used = encoded_sender->size() + 1;
  const std::size_t budget = max_payload > used ? max_payload - used : 0;
  const std::size_t fitted = fit_text_to_budget(encoded_text->view(), budget, utf8);
  if (fitted == 0 && encoded_text->size() != 0) return std::unexpected(std::string_view("payload-too-large"));
  std::string payload(encoded_sender->view());
  payload += ' ';
  payload += encoded_text->view().substr(0, fitted);
  auto frame = protocol::encode_frame_bytes(type, payload, max_payload);
  if (!frame) return std::unexpected(std::string_view("frame-encoding"));
  return std::move(*frame);
}

ReplyFrames relay_client_wallop(const NoticeDeliveryContext& context, LinkTextRelay* links,
                                const session_registry::SessionHandle& sender, std::string_view payload, bool utf8) {
  return relay(context, links, kWallop, sender, payload, utf8);
}

ReplyFrames relay_client_announcement(const NoticeDeliveryContext& context, LinkTextRelay* links,
                                      const session_registry::SessionHandle& sender, std::string_view payload,
                                      bool utf8) {
  return relay(context, links, kAnnouncement, sender, payload, utf8);
}

std::vector<protocol::Bytes> wallop_permission_denied_reply(const NoticeDeliveryContext& context, bool utf8,
                                                            bool reply_wanted) {
  std::vector<protocol::Bytes> frames;
  if (!reply_wanted) return frames;
  auto encoded = protocol::encode_wire_text(
      protocol_text::lookup_protocol_text(protocol_text::Key::PERMISSION_DENIED_BODY, context.locale), utf8);
  if (!encoded) return frames;
  if (auto frame = protocol::encode_error_message(encoded->view(), context.max_payload)) {
    frames.push_back(std::move(*frame));
  }
  return frames;
}

void record_wallop_event(const NoticeDeliveryContext& context, std::string_view sender, std::string_view text) {
  if (!context.operation_log) return;
  const std::string line = protocol_text::render_protocol_text(protocol_text::Key::CONSOLE_BROADCAST_LINE,
                                                               context.locale, {{"sender", sender}, {"text", text}});
  context.operation_log->record_admin_action_event(console_nickname(context), notice_category::kWallop, line,
                                                   std::nullopt);
}

}  // namespace korvane::operator_notices
