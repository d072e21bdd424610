#pragma once
// The payloads of searches and browses that cross server links, and the small pure operations
// that build and read them. A linked search or browse carries the requesting user's name in
// front of the client payload, so that its answers can be routed back to that user:
//   200  "<requester> <search text>"      211  "<requester> <browsed nick>"
//   8018 "<requester> <201 payload>"      8019 "<requester>"
//   213  "<nick> <address as unsigned decimal>"
// Names and search texts on links are strict CP932. Every operation answers nothing (or false)
// instead of an error; the caller decides what that drops. ShareQueryError is the error of the
// share query runtime, written after "error=" in the workers' diagnostic lines.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "frame.hpp"
#include "links/runtime/link_state.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_message.hpp"

namespace korvane::link_queries {

inline constexpr std::uint16_t kLinkSearchResultType = 8018;
inline constexpr std::uint16_t kLinkSearchEndType = 8019;
inline constexpr std::uint16_t kLinkServerPingType = 750;
inline constexpr std::uint16_t kLinkVariableRequestType = 8033;

// The link session a remote requester is reached through: the link id of its server and the
// generation of the link session that reported it. kNoLink: no link at all.
inline constexpr std::uint32_t kNoLink = 0xFFFFFFFFu;
struct LinkRoute {
  std::uint32_t link_id = kNoLink;
  server_link::LinkGeneration generation = 0;
  friend bool operator==(const LinkRoute&, const LinkRoute&) = default;
};

struct ShareQueryError {
  enum class Kind : std::uint8_t {
    Frame,
    Incomplete,
    TrailingBytes,
    WrongCommandType,
    UnrepresentableText,
    SessionRegistry,
    MemoryContract,
    PublicationChanged,
  };
  Kind kind = Kind::Incomplete;
  std::string detail;  // the frame error's text, the registry's text or the contract's text
  std::optional<protocol::FrameError> frame;

  static ShareQueryError of_frame(const protocol::FrameError& error);
  std::string text() const;
};

// The first complete frame of the bytes under the payload limit; none for bytes without a whole
// frame, a frame over the limit, or a limit no decoder takes. Bytes after it are ignored.
std::optional<protocol::WireMessage> decode_single_frame(std::string_view bytes, std::uint64_t payload_limit);

// "<name in CP932> <payload>"; none when the name has no CP932 form.
std::optional<protocol::Bytes> prefix_payload_with_name(std::string_view name, std::string_view payload);
std::optional<protocol::Bytes> prefix_optional_payload(std::string_view name,
                                                       const std::optional<std::string>& payload);

// The reference, kept only when the payload it goes with exists.
template <class T, class P>
std::shared_ptr<T> keep_reference_with_payload(std::shared_ptr<T> reference, const std::optional<P>& payload) {
  if (!payload) return nullptr;
  return reference;
}

// 213 "<nick> <address>" in the wire encoding the flag names; none when the nick has no form.
std::optional<protocol::WireMessage> make_browse_end_frame(std::string_view nick, std::uint32_t address, bool utf8);

struct BrowseEndPayload {
  std::string nick;
  std::uint32_t address = 0;
  friend bool operator==(const BrowseEndPayload&, const BrowseEndPayload&) = default;
};
// The nick and address of a 213 payload; an address that is not an unsigned 32-bit decimal
// (an optional "+" and digits) reads as 0. None for an empty text.
std::optional<BrowseEndPayload> parse_browse_end_payload(std::string_view text);

// True only when the directory knows the nick as a user reached through exactly that route.
bool is_remote_user_on_route(const remote_user_directory::RemoteUserDirectory& directory, std::string_view nick,
                             LinkRoute route);

// An 8018 or 8019 read: the requester's name key (CP932 decoded, case-folded) and the 201
// payload (empty for 8019). None for an empty payload, one of spaces only, a requester that is
// not CP932, or another message type.
struct LinkSearchAnswer {
  std::string requester_key;
  protocol::Bytes result;
};
std::optional<LinkSearchAnswer> parse_link_search_answer(const protocol::WireMessage& message);

// A relayed private message without its addressee: "<first> <third...>" and the second
// argument's bytes. None with fewer than two arguments or an empty first or second one.
struct SecondArgumentRemoved {
  std::string second;
  protocol::Bytes rest;
};
std::optional<SecondArgumentRemoved> drop_second_argument(std::string_view payload);

}  // namespace korvane::link_queries
