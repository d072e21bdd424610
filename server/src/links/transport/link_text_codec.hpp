#pragma once
// The link message text codec: the two builders of a link message (a payload alone, or a whole
// frame behind its reserved header), how one text or integer argument is written on each, the
// tails that depend on the kind of peer, how a received payload is split into decoded
// arguments, and how a finished message is framed for a peer. Pure; every link encoder and
// decoder is built on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "frame.hpp"
#include "wire_message.hpp"

namespace korvane::server_link_transport {

// The text encoding of a link's messages: 1 is UTF-8, every other value strict CP932; 2 stands
// for "not known yet" where a session keeps it.
using LinkTextMode = std::uint8_t;
inline constexpr LinkTextMode kLinkTextCp932 = 0;
inline constexpr LinkTextMode kLinkTextUtf8 = 1;
inline constexpr LinkTextMode kLinkTextUnknown = 2;

// The kind of peer server; it decides which tails and forms a peer is sent.
enum class LinkDialect : std::uint8_t { SlavaNap24 = 0, Korvane = 1, SlavaNap23 = 2, FaceNap = 3 };
std::string_view link_dialect_name(LinkDialect dialect);

inline constexpr std::string_view kKorvaneExt1Marker = "korvane-ext1";

// The payload of one link message. A text that cannot be encoded in the builder's mode clears
// ok for good; the finished message is then not produced. The buffer is wiped when the builder
// goes, so a credential written into a builder that is never finished leaves nothing behind.
class LinkMessageBuilder {
 public:
  explicit LinkMessageBuilder(LinkTextMode mode = kLinkTextCp932) : mode_(mode) {}
  LinkMessageBuilder(LinkMessageBuilder&&) noexcept = default;
  LinkMessageBuilder& operator=(LinkMessageBuilder&&) noexcept = default;
  ~LinkMessageBuilder();

  LinkTextMode mode() const { return mode_; }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  std::string_view payload() const { return bytes_; }
  // The raw buffer, for the argument writers of this codec.
  std::string& buffer() { return bytes_; }
  bool at_first_argument() const { return bytes_.empty(); }

  // The message of that type, or none when a text failed.
  [[nodiscard]] std::optional<protocol::WireMessage> finish(std::uint16_t type) &&;

 private:
  std::string bytes_;
  LinkTextMode mode_;
  bool ok_ = true;
};

// One whole frame: a 4-byte header (payload length, filled in at the end, and message type) in
// the builder's byte order, then the payload.
class LinkFrameBuilder {
 public:
  LinkFrameBuilder(std::uint16_t type, bool big_endian, LinkTextMode mode = kLinkTextCp932);
  LinkFrameBuilder(LinkFrameBuilder&&) noexcept = default;
  LinkFrameBuilder& operator=(LinkFrameBuilder&&) noexcept = default;
  ~LinkFrameBuilder();

  LinkTextMode mode() const { return mode_; }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  bool big_endian() const { return big_endian_; }
  std::string_view payload() const {
    return std::string_view(bytes_).substr(protocol::kFrameHeaderSize);
  }
  std::string& buffer() { return bytes_; }
  bool at_first_argument() const { return bytes_.size() <= protocol::kFrameHeaderSize; }

  // The frame bytes when every text was encoded and the payload is at most max_payload (and
  // 65535); none otherwise.
  [[nodiscard]] std::optional<protocol::Bytes> finish(std::size_t max_payload) &&;

 private:
  std::string bytes_;
  LinkTextMode mode_;
  bool big_endian_;
  bool ok_ = true;
};

// Text arguments. On the message builder an empty or blank text (TAB, LF, FF, CR and space
// only) is written as two double quotes; on the frame builder only an empty one is, and a text
// of spaces travels quoted. A text holding a space is quoted; nothing is escaped.
void append_link_text_arg(LinkMessageBuilder& builder, std::string_view text);
void append_link_frame_text_arg(LinkFrameBuilder& builder, std::string_view text);
// Bytes already in the link's encoding, written by the frame builder's quoting rule.
void append_link_raw_arg(LinkMessageBuilder& builder, std::string_view bytes);

// Integer arguments, plain decimal; they never fail.
void append_link_u8_arg(LinkMessageBuilder& builder, std::uint8_t value);
void append_link_u16_arg(LinkMessageBuilder& builder, std::uint16_t value);
void append_link_i32_arg(LinkMessageBuilder& builder, std::int32_t value);
void append_link_i64_arg(LinkMessageBuilder& builder, std::int64_t value);
void append_link_u64_arg(LinkMessageBuilder& builder, std::uint64_t value);
void append_frame_u8_arg(LinkFrameBuilder& builder, std::uint8_t value);
void append_frame_u16_arg(LinkFrameBuilder& builder, std::uint16_t value);
void append_frame_i32_arg(LinkFrameBuilder& builder, std::int32_t value);
void append_frame_u32_arg(LinkFrameBuilder& builder, std::uint32_t value);
void append_frame_i64_arg(LinkFrameBuilder& builder, std::int64_t value);
void append_frame_u64_arg(LinkFrameBuilder& builder, std::uint64_t value);

// A broadcast envelope (8003) frame whose payload already holds the inner type and the origin;
// the caller appends the inner message's arguments.
LinkFrameBuilder start_broadcast_envelope_frame(std::uint16_t inner_type, std::int32_t origin_link_id,
                                                bool big_endian, LinkTextMode mode = kLinkTextCp932);

// The arguments after the base fields of user records and points updates: the balance for
// Korvane and FaceNap peers, then FaceNap's five fields.
void append_dialect_tail(LinkMessageBuilder& builder, LinkDialect dialect,
                         std::optional<std::int64_t> balance, bool is_console);
void append_frame_dialect_tail(LinkFrameBuilder& builder, LinkDialect dialect,
                               std::optional<std::int64_t> balance, bool is_console);

using Ipv6Bytes = std::array<std::uint8_t, 16>;
// The standard text of an address (RFC 5952 compression).
std::string format_ipv6_text(const Ipv6Bytes& address);
std::optional<Ipv6Bytes> parse_ipv6_text(std::string_view text);
// The consent state as the extension tail carries it: the state plus one, modulo 256.
std::uint8_t ext1_consent_digit(std::uint8_t consent_state);
// The marker, the consent digit and the address (or "-").
void append_korvane_ext1_tail(LinkMessageBuilder& builder, std::uint8_t consent_state,
                              const std::optional<Ipv6Bytes>& address);
void append_korvane_ext1_frame_tail(LinkFrameBuilder& builder, std::uint8_t consent_state,
                                    const std::optional<Ipv6Bytes>& address);

// The arguments of a received payload, each decoded in the mode; none when any fails.
[[nodiscard]] std::optional<std::vector<std::string>> split_link_arguments(std::string_view payload,
                                                                           LinkTextMode mode);

// Overwrites decoded arguments with zeros, for a message that carried a credential.
void wipe_link_arguments(std::vector<std::string>& arguments);

// The wire bytes of one message with both header words byte-swapped when big_endian is set.
[[nodiscard]] std::expected<protocol::Bytes, protocol::FrameError> encode_link_frame_bytes(
    const protocol::WireMessage& message, std::size_t max_payload, bool big_endian);

// The frame a peer is sent for a message: the network-wide types travel inside a broadcast
// envelope from this server's own link id.
[[nodiscard]] std::expected<protocol::Bytes, protocol::FrameError> encode_link_message_for_peer(
    const protocol::WireMessage& message, std::int32_t own_link_id, std::size_t max_payload,
    bool big_endian);
bool travels_in_broadcast_envelope(std::uint16_t type);

// A cursor over an offered list of names: advances past the first element equal to the text in
// ASCII case and answers whether one was found; a second call continues after the match.
struct OfferListCursor {
  const std::vector<std::string>* list = nullptr;
  std::size_t next = 0;
};
bool find_name_in_offer_list(OfferListCursor& cursor, std::string_view text);

}  // namespace korvane::server_link_transport
