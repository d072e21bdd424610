#include "commands/operator_notices/reply_helpers.hpp"

#include "ascii_case.hpp"
#include "frame.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {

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
  if (encoding::equal_ignoring_ascii_case(*decoded, user_name)) return false;
  if (deny_list == nullptr) return true;
  return !policy_lists::password_denylist_contains(*deny_list, *decoded);
}

}  // namespace korvane::operator_notices
