#include "commands/operator_notices/service_frames.hpp"

#include "ascii_case.hpp"
#include "frame.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {

std::optional<ServicePseudoUser> service_of_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string folded = encoding::ascii_lowercase(name);
  if (folded == "operserv") return ServicePseudoUser::OperServ;
  if (folded == "nickserv") return ServicePseudoUser::NickServ;
  if (folded == "chanserv") return ServicePseudoUser::ChanServ;
  if (folded == "msgserv") return ServicePseudoUser::MsgServ;
  return std::nullopt;
}

std::optional<protocol::Bytes> prepared_notice_frame(const ServiceNoticeFrames& frames, std::uint8_t slot) {
  if (slot >= frames.notices.size()) return std::nullopt;
  return frames.notices[slot];
}

std::optional<protocol::Bytes> standing_notice_frame(const ServiceNoticeFrames& frames, bool utf8) {
  if (!utf8) return frames.standing_cp932_frame;
  auto encoded = protocol::encode_wire_text(frames.standing_text, true);
  if (!encoded) return std::nullopt;
  auto frame = protocol::encode_error_message(encoded->view(), frames.max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::optional<protocol::WireMessage> build_truncated_text_message(const TextMessageHeader& header,
                                                                  std::string_view body, bool utf8,
                                                                  std::size_t max_payload) {
  auto encoded_body = protocol::encode_wire_text(body, utf8);
  if (!encoded_body) return std::nullopt;
  std::string prefix;
  prefix.reserve(header.first.size() + header.second.size() + 2);
  prefix.append(header.first).append(" ").append(header.second).append(" ");
  auto payload = protocol::encode_fields_with_truncated_body(prefix, "", encoded_body->view(), utf8, max_payload);
  if (!payload) return std::nullopt;
  return protocol::WireMessage{header.type, std::move(*payload)};
}

}  // namespace korvane::operator_notices
