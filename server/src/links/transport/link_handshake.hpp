#pragma once
// The link handshake's messages: the announce 920, the hello 8000 and its reply 8001, the
// challenge 8005 and its MD5 proof 8006, the peer's dialect from its build and software text,
// and the one line each side logs after a handshake. Pure codecs; dialing and admission decide
// what to send when.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "links/transport/compressed_link_frames.hpp"
#include "links/transport/link_text_codec.hpp"
#include "secret.hpp"
#include "wire_message.hpp"

namespace korvane::server_link_transport {

inline constexpr std::string_view kLinkAnnouncePayload = "00";
inline constexpr std::string_view kNetworkBuild19 = "19";
inline constexpr std::string_view kNetworkBuild18 = "18";
inline constexpr std::uint16_t kUnusableChallenge = 65535;

// What this server presents, read at the moment a message is built (the server name can
// change while the server runs).
struct LinkIdentityTexts {
  std::string software;
  std::string network_build;
  std::string server_name;
  std::string extra;
  std::int32_t link_id = 0;
};

struct LinkHello {
  std::string host;  // ASCII lower-case
  std::uint16_t port = 0;
  std::string software;
  std::string network_build;
  std::int32_t link_id = 0;
  std::string server_name;
  std::string extra;
  std::vector<std::string> server_names;
  std::vector<std::int32_t> link_ids;
};

struct LinkHelloReply {
  std::string software;
  std::int32_t link_id = 0;
  std::string server_name;
  std::string extra;
};

// A link id: ASCII digits without a sign or leading zero, 1 to 2147483647.
std::optional<std::int32_t> parse_link_id(std::string_view text);

// The hello of this attempt: the own link id and every known one, ascending, without repeats.
[[nodiscard]] std::optional<protocol::WireMessage> encode_link_hello(std::string_view own_name,
                                                                     std::uint16_t own_port,
                                                                     const LinkIdentityTexts& identity,
                                                                     std::span<const std::int32_t> known_link_ids,
                                                                     bool build_is_19);
[[nodiscard]] std::optional<LinkHello> decode_link_hello(const protocol::WireMessage& message);
[[nodiscard]] std::optional<protocol::WireMessage> encode_link_hello_reply(const LinkIdentityTexts& identity,
                                                                           bool peer_build_is_19);
[[nodiscard]] std::optional<LinkHelloReply> decode_link_hello_reply(const protocol::WireMessage& message);

// Tokens split at ASCII white space, empty ones skipped; a repeat (names: in ASCII case) makes
// the list invalid.
std::optional<std::vector<std::string>> parse_link_name_list(std::string_view text);
std::optional<std::vector<std::int32_t>> parse_link_id_list(std::string_view text);

// The decimal text of a challenge; none for 65535.
std::optional<std::string> encode_link_challenge(std::uint16_t challenge);
// The challenge text of an 8005: a port-style number in its plain decimal form, not 65535.
std::optional<std::string> decode_link_challenge(const protocol::WireMessage& message);

// MD5 over the challenge text and the password, as 32 upper-case hexadecimal digits.
protocol::SecretBytes compute_link_proof(std::string_view challenge, const protocol::SecretBytes& password);
// An 8006 carrying exactly the proof of the challenge this side sent; compared in constant time.
bool verify_link_proof(std::string_view challenge, const protocol::SecretBytes& password,
                       const protocol::WireMessage& message);

LinkDialect classify_link_dialect(bool build_is_19, std::string_view peer_software);
// Whether the peer's software text names this server's software ("Korvane Server " first,
// byte for byte), whatever its build: such a peer is also told the users this server presents.
bool peer_runs_korvane_server(std::string_view peer_software);

// "KORVANE_SERVER_LINK_DIALECT direction=... host=... port=... network_build=... dialect=...
// version=..." with a line feed; host lower-cased, control characters in host and version shown
// as spaces.
std::string format_link_dialect_line(std::string_view direction, std::string_view host, std::uint16_t port,
                                     bool build_is_19, LinkDialect dialect, std::string_view peer_software);
void log_link_dialect(std::string_view direction, std::string_view host, std::uint16_t port,
                      bool build_is_19, LinkDialect dialect, std::string_view peer_software,
                      const LinkLogSink& log = write_link_log_line);

// A peer's text as a log line may show it: every character below U+0020 or from U+007F to
// U+009F becomes a space (ill-formed bytes too).
std::string link_log_text(std::string_view text);

// A handshake answer as it arrived: an 8016 stands for its one inner frame (none when it holds
// another number of frames); anything else is itself.
std::optional<protocol::WireMessage> unwrap_handshake_message(const protocol::WireMessage& message,
                                                              CompressedLinkFrameReader& reader,
                                                              std::size_t max_inner_payload);

// A refusal's reason: CP932, else UTF-8 with ill-formed sequences replaced.
std::string decode_link_refusal_text(std::string_view payload);

// The refusal this server sends a caller of this very build whose hello names no row it takes
// (none, or one switched off), where it closes the call on any other caller: the text tells the
// caller's operator why, and the caller tells it apart from every other refusal by the text.
inline constexpr std::string_view kLinkNoRowRefusal = "the row for the calling server is switched off or missing";
// The word a row says for a refusal text this build sends ("row_off_or_missing"); none for any
// other text.
std::optional<std::string_view> link_refusal_cause(std::string_view reason);

}  // namespace korvane::server_link_transport
