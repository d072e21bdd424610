#pragma once
// The service pseudo-users that private messages can be addressed to, the notice frames the
// service context prepares once at start, and a text message built for one session with its body
// cut to the payload limit. Pure; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "wire_message.hpp"

namespace korvane::operator_notices {

enum class ServicePseudoUser : std::uint8_t { OperServ = 0, NickServ = 1, ChanServ = 2, MsgServ = 3 };

// Only ASCII capitals fold: "OperServ", "OPERSERV" and "operserv" are one service; anything
// longer, shorter or otherwise spelt is none.
std::optional<ServicePseudoUser> service_of_name(std::string_view name);

// Built once at start and shared unchanged: five notices by slot, and the standing notice as its
// text and its prepared CP932 404 frame.
struct ServiceNoticeFrames {
  std::array<std::optional<protocol::Bytes>, 5> notices;
  std::string standing_text;
  std::optional<protocol::Bytes> standing_cp932_frame;
  std::size_t max_payload = 0;
};

// The prepared notice of slots 0 to 4; none for any other slot.
std::optional<protocol::Bytes> prepared_notice_frame(const ServiceNoticeFrames& frames, std::uint8_t slot);

// A UTF-8 session gets the text built into a 404 now; a CP932 session the prepared frame as is.
std::optional<protocol::Bytes> standing_notice_frame(const ServiceNoticeFrames& frames, bool utf8);

// The two leading text fields of a text message.
struct TextMessageHeader {
  std::uint16_t type = 0;
  std::string_view first;
  std::string_view second;
};

// "<first> <second> <body>" encoded for the session, the body cut at a character boundary so the
// payload fits `max_payload`; none when a text cannot be encoded or the fields alone do not fit.
std::optional<protocol::WireMessage> build_truncated_text_message(const TextMessageHeader& header,
                                                                  std::string_view body, bool utf8,
                                                                  std::size_t max_payload);

}  // namespace korvane::operator_notices
