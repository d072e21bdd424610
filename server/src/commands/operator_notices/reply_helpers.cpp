#include "commands/operator_notices/reply_helpers.hpp"

#include "arguments.hpp"
#include "frame.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The low 16 bits of a parsed literal as a signed value; none when the text does not parse.
std::optional<std::int16_t> sixteen_bits(std::string_view text) {
  const auto value = protocol::parse_integer_literal(text);
  if (!value) return std::nullopt;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(*value & 0xFFFFu));
}

std::uint16_t count_value(std::string_view text) {
  const auto value = sixteen_bits(text);
  return value && *value > 0 ? static_cast<std::uint16_t>(*value) : 0;
}

std::optional<std::uint16_t> limit_value(std::string_view text) {
  const auto value = sixteen_bits(text);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

std::vector<protocol::Bytes> error_reply_frames(const session_registry::SessionRegistry& registry,
                                                const session_registry::SessionHandle* requester,
                                                std::optional<std::string_view> text,
                                                const std::optional<protocol::NoticeTarget>& route, bool utf8,
                                                std::size_t max_payload) {
  bool hides_error = false;
  if (requester != nullptr) {
    const auto profile = registry.read_session_profile(*requester);
    hides_error = profile && *profile && (*profile)->hides_error;
  }
  std::vector<protocol::Bytes> frames;
  if (!text) return frames;
  if (route) {
    if (auto frame = protocol::build_notice_frame({max_payload, utf8}, *route, *text)) frames.push_back(*frame);
    return frames;
  }
  if (hides_error) return frames;
  if (auto frame = protocol::encode_error_message(*text, max_payload)) frames.push_back(std::move(*frame));
  return frames;
}

std::vector<protocol::Bytes> undecodable_argument_reply(protocol_text::ProtocolLocale locale,
                                                        std::string_view argument, bool utf8, bool hides_error,
                                                        std::size_t max_payload) {
  std::vector<protocol::Bytes> frames;
  if (hides_error) return frames;
  const auto payload = protocol::encode_fields_with_truncated_body(
      protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, locale),
      protocol_text::lookup_protocol_text(protocol_text::Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX, locale), argument, utf8,
      max_payload);
  if (!payload) return frames;
  if (auto frame = protocol::encode_error_message(payload->view(), max_payload)) frames.push_back(std::move(*frame));
  return frames;
}

bool is_password_permitted(const policy_lists::PasswordDenyList* deny_list, std::string_view password,
                           std::string_view user_name, bool utf8) {
  const auto decoded = protocol::decode_wire_text(password, utf8);
  if (!decoded) return false;
  if (equals_ignoring_ascii_case(*decoded, user_name)) return false;
  if (deny_list == nullptr) return true;
  return !policy_lists::password_denylist_contains(*deny_list, *decoded);
}

std::optional<TransferState> parse_transfer_state_message(const protocol::WireMessage& message) {
  switch (message.type) {
    case 218: return TransferState{.kind = TransferStateKind::DownloadStarted};
    case 219: return TransferState{.kind = TransferStateKind::DownloadFinished};
    case 220: return TransferState{.kind = TransferStateKind::UploadStarted};
    case 221: return TransferState{.kind = TransferStateKind::UploadFinished};
    case 8112: break;
    default: return std::nullopt;
  }
  const std::string_view payload = message.payload.view();
  const auto spans = protocol::split_arguments(payload);
  if (spans.size() < 4) return std::nullopt;
  auto argument = [&](std::size_t i) { return payload.substr(spans[i].start, spans[i].size()); };
  return TransferState{.kind = TransferStateKind::Counts,
                       .first = count_value(argument(0)),
                       .second = count_value(argument(1)),
                       .first_limit = limit_value(argument(2)),
                       .second_limit = limit_value(argument(3))};
}

}  // namespace korvane::operator_notices
