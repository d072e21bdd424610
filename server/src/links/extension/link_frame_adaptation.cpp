#include "links/extension/link_frame_adaptation.hpp"

#include <optional>
#include <string>

#include "links/transport/link_ban_account_messages.hpp"
#include "links/transport/link_field_readers.hpp"
#include "messages/links/link_envelope.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "utf8.hpp"

namespace korvane::link_extension {
namespace {

constexpr unsigned kIpv4Bits = 32;
constexpr unsigned kIpv6Bits = 128;

std::optional<std::size_t> ban_target_argument(std::uint16_t type) {
  switch (type) {
    case 612:
    case 614:
    case 8030:
    case 8116:
    case 8117:
      return 1;
    case 8022:
      return 0;
    default:
      return std::nullopt;
  }
}

bool is_address_or_network(std::string_view text) {
  const auto slash = text.find('/');
  const auto address = bans::parse_ip_address(text.substr(0, slash));
  if (!address) return false;
  if (slash == std::string_view::npos) return true;
  const auto prefix = bans::parse_prefix_length(text.substr(slash + 1), false);
  return prefix && *prefix <= (address->family == bans::IpAddress::Family::V4 ? kIpv4Bits : kIpv6Bits);
}

constexpr std::uint16_t kChannelDefinitionType = 8008;
constexpr std::uint16_t kUserRecordType = 8012;
constexpr std::uint16_t kUserUpdateType = 8013;
constexpr std::uint16_t kPointsUpdateType = 8017;
constexpr std::uint16_t kRegisteredAccountType = 8020;
// A user record: 17 base arguments, then the points balance, then the korvane-ext1 tail.
constexpr std::size_t kUserRecordBalance = 17;
constexpr std::size_t kUserRecordTail = 18;
constexpr std::size_t kUserRecordLevel = 3;
constexpr std::int64_t kConsoleLevel = 5;
constexpr std::size_t kChannelDefinitionTail = 6;
constexpr std::size_t kPointsUpdateArguments = 10;
constexpr std::size_t kRegisteredAccountTail = 8;

bool is_korvane(LinkDialect dialect) { return dialect == LinkDialect::Korvane; }

std::string_view argument(std::string_view payload, const protocol::ArgumentSpans& spans, std::size_t n) {
  return payload.substr(spans[n].start, spans[n].size());
}

bool is_ext1_marker(std::string_view payload, const protocol::ArgumentSpans& spans, std::size_t n) {
  return n < spans.size() && argument(payload, spans, n) == server_link_transport::kKorvaneExt1Marker;
}

FrameAdaptation replaced(std::uint16_t type, std::string payload) {
  return {AdaptationOutcome::Replaced, protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))}};
}

FrameAdaptation dropped() { return {AdaptationOutcome::Dropped, std::nullopt}; }

// The frame cut before argument n, or dropped when it cannot be cut there.
FrameAdaptation cut_at(const protocol::WireMessage& frame, const protocol::ArgumentSpans& spans, std::size_t n,
                       std::string_view tail = {}) {
  const auto kept = truncate_payload_at_arg(frame.payload.view(), spans, n);
  if (!kept) return dropped();
  std::string payload(*kept);
  payload.append(tail);
  return replaced(frame.type, std::move(payload));
}

std::string facenap_tail(bool is_console) {
  std::string tail;
  protocol::append_link_record_tail(tail, is_console);
  return tail;
}

FrameAdaptation adapt_user_record(LinkDialect destination, const protocol::WireMessage& frame,
                                  const protocol::ArgumentSpans& spans) {
  const std::string_view payload = frame.payload.view();
  const bool with_balance = spans.size() == kUserRecordTail;
  const bool with_tail = spans.size() > kUserRecordTail && is_ext1_marker(payload, spans, kUserRecordTail);
  if (is_korvane(destination) || (!with_balance && !with_tail)) return {};
  if (destination == LinkDialect::FaceNap) {
    const std::string_view level = argument(payload, spans, kUserRecordLevel);
    const auto parsed = encoding::is_valid_utf8(level) ? server_link_transport::parse_signed_decimal(level)
                                                       : std::nullopt;
    return cut_at(frame, spans, kUserRecordTail, facenap_tail(parsed == kConsoleLevel));
  }
  return cut_at(frame, spans, kUserRecordBalance);
}

FrameAdaptation adapt_points_update(LinkDialect destination, const protocol::WireMessage& frame,
                                    const protocol::ArgumentSpans& spans) {
  if (spans.size() != kPointsUpdateArguments || is_korvane(destination)) return {};
  if (destination == LinkDialect::FaceNap) {
    std::string payload(frame.payload.view());
    payload.append(facenap_tail(false));
    return replaced(frame.type, std::move(payload));
  }
  return cut_at(frame, spans, kPointsUpdateArguments - 1);
}

}  // namespace

bool is_address_ban_frame(const protocol::WireMessage& frame) {
  const auto index = ban_target_argument(frame.type);
  if (!index) return false;
  const std::string_view payload = frame.payload.view();
  const auto spans = protocol::split_arguments(payload);
  if (*index >= spans.size()) return false;
  const std::string_view target = payload.substr(spans[*index].start, spans[*index].size());
  if (!encoding::is_valid_utf8(target)) return false;
  const auto address = server_link_transport::parse_link_ban_target(target).address;
  return address && is_address_or_network(*address);
}

std::optional<std::string_view> truncate_payload_at_arg(std::string_view payload, const protocol::ArgumentSpans& spans,
                                                        std::size_t n) {
  if (n == spans.size()) return payload;
  if (n > spans.size()) return std::nullopt;
  std::size_t start = spans[n].start;
  if (start == 0) return std::nullopt;
  if (payload[start - 1] == '"') {
    if (start == 1) return std::nullopt;
    --start;
  }
  if (payload[start - 1] != ' ') return std::nullopt;
  return payload.substr(0, start - 1);
}

FrameAdaptation adapt_frame_for_peer(LinkDialect source, LinkDialect destination, const protocol::WireMessage& frame,
                                     bool sync_registered) {
  if (!is_korvane(destination) && is_address_ban_frame(frame)) return dropped();
  if (!is_korvane(source)) return {};
  const std::string_view payload = frame.payload.view();
  const auto spans = protocol::split_arguments(payload);
  switch (frame.type) {
    case kChannelDefinitionType:
      if (!is_korvane(destination) && is_ext1_marker(payload, spans, kChannelDefinitionTail)) {
        return cut_at(frame, spans, kChannelDefinitionTail);
      }
      return {};
    case kUserRecordType:
    case kUserUpdateType:
      return adapt_user_record(destination, frame, spans);
    case kPointsUpdateType:
      return adapt_points_update(destination, frame, spans);
    case kRegisteredAccountType:
      if (!is_ext1_marker(payload, spans, kRegisteredAccountTail)) return {};
      if (is_korvane(destination) && sync_registered) return {};
      return dropped();
    default:
      return {};
  }
}

}  // namespace korvane::link_extension
