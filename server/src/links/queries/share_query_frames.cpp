#include "links/queries/share_query_frames.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "arguments.hpp"
#include "cp932.hpp"
#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::link_queries {

ShareQueryError ShareQueryError::of_frame(const protocol::FrameError& error) {
  return ShareQueryError{.kind = Kind::Frame, .detail = error.message(), .frame = error};
}

std::string ShareQueryError::text() const {
  switch (kind) {
    case Kind::Frame: return "share query frame error: " + detail;
    case Kind::Incomplete: return "share query frame is incomplete";
    case Kind::TrailingBytes: return "share query frame contains trailing bytes";
    case Kind::WrongCommandType: return "share query runtime received the wrong command type";
    case Kind::UnrepresentableText: return "share query wire text cannot be represented by the selected encoding";
    case Kind::SessionRegistry: return "share query session registry error: " + detail;
    case Kind::MemoryContract: return "share query memory contract error: " + detail;
    case Kind::PublicationChanged: return "share mutation publication changed during query";
  }
  return "share query frame is incomplete";
}

std::optional<protocol::WireMessage> decode_single_frame(std::string_view bytes, std::uint64_t payload_limit) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t buffer_limit = payload_limit > kLargest - 4 ? kLargest : payload_limit + 4;
  if (payload_limit > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  auto decoder = protocol::new_frame_decoder(static_cast<std::size_t>(payload_limit),
                                             static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 buffer_limit, std::numeric_limits<std::size_t>::max())));
  if (!decoder) return std::nullopt;
  // Only the first frame matters: what follows it is not fed, so trailing bytes never overflow.
  if (bytes.size() >= protocol::kFrameHeaderSize) {
    const std::size_t length = static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned char>(bytes[1]) << 8);
    bytes = bytes.substr(0, std::min(bytes.size(), protocol::kFrameHeaderSize + length));
  }
  if (!protocol::push_frame_bytes(*decoder, bytes)) return std::nullopt;
  auto frame = protocol::decode_frame(*decoder);
  if (!frame || !*frame) return std::nullopt;
  return std::move(**frame);
}

std::optional<protocol::Bytes> prefix_payload_with_name(std::string_view name, std::string_view payload) {
  auto encoded = encoding::encode_cp932_text(name);
  if (!encoded) return std::nullopt;
  return protocol::Bytes::joined({*encoded, " ", payload});
}

std::optional<protocol::Bytes> prefix_optional_payload(std::string_view name,
                                                       const std::optional<std::string>& payload) {
  if (!payload) return std::nullopt;
  return prefix_payload_with_name(name, *payload);
}

std::optional<protocol::WireMessage> make_browse_end_frame(std::string_view nick, std::uint32_t address, bool utf8) {
  auto text = protocol::encode_wire_text(fmt::format("{} {}", nick, address), utf8);
  if (!text) return std::nullopt;
  return protocol::WireMessage{protocol::kBrowseEndType, std::move(*text)};
}

namespace {

// An unsigned 32-bit decimal with an optional leading "+"; 0 for anything else.
std::uint32_t browse_end_address(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return 0;
  std::uint32_t value = 0;
  const char* end = rest.data() + rest.size();
  const auto [last, error] = std::from_chars(rest.data(), end, value);
  if (error != std::errc() || last != end) return 0;
  return value;
}

}  // namespace

std::optional<BrowseEndPayload> parse_browse_end_payload(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return BrowseEndPayload{std::string(text), 0};
  return BrowseEndPayload{std::string(text.substr(0, space)), browse_end_address(text.substr(space + 1))};
}

bool is_remote_user_on_route(const remote_user_directory::RemoteUserDirectory& directory, std::string_view nick,
                             LinkRoute route) {
  auto found = directory.find_remote_user(nick);
  if (!found || !*found) return false;
  return static_cast<std::uint32_t>((*found)->server_id) == route.link_id && (*found)->link == route.generation;
}

std::optional<LinkSearchAnswer> parse_link_search_answer(const protocol::WireMessage& message) {
  const std::string_view payload = message.payload.view();
  std::string_view requester;
  protocol::Bytes result;
  if (message.type == kLinkSearchEndType) {
    if (payload.empty()) return std::nullopt;
    requester = payload;
  } else if (message.type == kLinkSearchResultType) {
    const auto start = payload.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    const auto name_end = payload.find(' ', start);
    requester = payload.substr(start, name_end == std::string_view::npos ? std::string_view::npos : name_end - start);
    // The result follows the requester: arguments are counted from the requester on, so that
    // leading spaces cannot shift the requester's name into the result.
    if (const auto span = protocol::find_argument_span(payload.substr(start), 1)) {
      result = message.payload.slice(start + span->start, span->size());
    }
  } else {
    return std::nullopt;
  }
  auto name = encoding::decode_cp932_text(requester);
  if (!name) return std::nullopt;
  return LinkSearchAnswer{encoding::lowercase_chars(*name), std::move(result)};
}

std::optional<SecondArgumentRemoved> drop_second_argument(std::string_view payload) {
  const auto arguments = protocol::split_arguments(payload);
  if (arguments.size() < 2 || arguments[0].size() == 0 || arguments[1].size() == 0) return std::nullopt;
  const std::string_view first = payload.substr(arguments[0].start, arguments[0].size());
  std::string_view third;
  if (const auto span = protocol::find_argument_span(payload, 2)) third = payload.substr(span->start, span->size());
  return SecondArgumentRemoved{std::string(payload.substr(arguments[1].start, arguments[1].size())),
                               protocol::Bytes::joined({first, " ", third})};
}

}  // namespace korvane::link_queries
