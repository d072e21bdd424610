// The notices the private-message handlers answer their sender with, and the context's reads.

#include <cstdio>
#include <string>
#include <utility>

#include "commands/private_messages/private_message_context.hpp"
#include "state/observability/process_figures/process_figures.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::private_messages {
namespace {

// Bytes a notice along the route adds in front of its text: "<service> " in a private message,
// "<channel> Server " in a channel message; none for a 404.
std::size_t notice_route_overhead(const SenderNotices& to) {
  if (!to.route) return 0;
  if (const auto* service = std::get_if<protocol::NoticeSender>(&*to.route)) {
    return protocol::notice_sender_name(*service).size() + 1;
  }
  const auto& channel = std::get<protocol::ChannelNoticeTarget>(*to.route).channel;
  const auto encoded = protocol::encode_client_text_owned(channel, to.utf8);
  return (encoded ? encoded->size() : channel.size()) + protocol::kChannelNoticeSender.size() + 2;
}

std::optional<protocol::Bytes> notice_of(const SenderNotices& to, std::string_view encoded) {
  return protocol::build_notice_message({to.max_payload, to.utf8}, to.hides_error, to.route, encoded);
}

}  // namespace

std::optional<protocol::Bytes> not_online_notice(protocol_text::ProtocolLocale locale, const SenderNotices& to,
                                                 std::string_view typed_nickname) {
  const std::size_t overhead = notice_route_overhead(to);
  if (overhead >= to.max_payload) return std::nullopt;
  auto text = protocol::encode_fields_with_truncated_body(
      protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, locale),
      protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX, locale), typed_nickname,
      to.utf8, to.max_payload - overhead);
  if (!text) return std::nullopt;
  return notice_of(to, text->view());
}

std::optional<protocol::Bytes> text_notice(protocol_text::Key key, protocol_text::ProtocolLocale locale,
                                           const SenderNotices& to) {
  auto encoded = protocol::encode_wire_text(protocol_text::lookup_protocol_text(key, locale), to.utf8);
  if (!encoded) return std::nullopt;
  return notice_of(to, encoded->view());
}

std::optional<protocol::Bytes> permission_denied_notice(protocol_text::ProtocolLocale locale,
                                                        const SenderNotices& to) {
  return text_notice(protocol_text::Key::PERMISSION_DENIED_BODY, locale, to);
}

void push_frame(FrameList& frames, std::optional<protocol::Bytes> frame) {
  if (frame) frames.push_back(std::move(*frame));
}

std::size_t message_payload_limit(const PrivateMessageContext& context) { return context.lookup.max_payload; }

void write_message_line(const PrivateMessageContext& context, std::string_view line) { observability::write_line_or_stderr(context.write_line, line); }

std::string read_consent_reply_name(const PrivateMessageContext& context) {
  if (!context.consent_reply_name) return {};
  auto name = context.consent_reply_name->with([](const std::string& text) { return text; });
  return name ? std::move(*name) : std::string();
}

std::size_t private_message_byte_limit(const PrivateMessageContext& context) {
  if (!context.byte_limit) return 8192;
  return context.byte_limit->load(std::memory_order_relaxed);
}

}  // namespace korvane::private_messages
