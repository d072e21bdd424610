#pragma once
// The frames a client receives on login: the header (login acknowledgement, version line and
// server line) and one type-621 frame per message-of-the-day line. Pure apart from one
// diagnostic line per dropped MOTD line; the login handlers call it, and the settings use
// build_motd_frames to test that a name can be shown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "cp932_error.hpp"
#include "frame.hpp"
#include "message_types.hpp"
#include "commands/motd/motd_template.hpp"

namespace korvane::server_motd {

inline constexpr std::uint16_t kLoginAckType = 3;
inline constexpr std::uint16_t kMotdLineType = protocol::kMotdType;

inline constexpr std::string_view kNameCheckText =
    "configured server name must be nonempty and must not contain NUL, CR, or LF";

// A name that fails the header's name check.
struct InvalidServerName {
  friend bool operator==(const InvalidServerName&, const InvalidServerName&) = default;
};

// Why a frame could not be built: the name check, text the session's encoding cannot carry,
// or the frame writer's refusal (a payload longer than the frame limit, among others).
using LinkCodecError = std::variant<InvalidServerName, encoding::Cp932Error, protocol::FrameError>;

// The error's display text: the name check's text, the CP932 error or the frame writer's.
std::string motd_error_text(const LinkCodecError& error);
// Its diagnostic text: the variant's name, with the inner error's text in parentheses for
// "Frame" and "Encoding".
std::string link_codec_error_diagnostic(const LinkCodecError& error);

// The line's strict wire bytes (CP932 unless `utf8`) in a type-621 frame of at most
// `frame_limit` payload bytes.
[[nodiscard]] std::expected<protocol::Bytes, LinkCodecError> build_motd_line_frame(std::string_view line, bool utf8,
                                                                              std::size_t frame_limit);

// Splits the MOTD at line feeds (a carriage return before one goes with it; the empty text after
// a final line feed is no line), numbers the lines from 1, expands each and frames it. An
// expanded line that begins with ";" is a comment and is skipped; an empty one is sent. A line
// that cannot be framed is dropped with "KORVANE_MOTD_LINE_DROPPED <context> line=N error=..."
// on `diagnostics`, and the rest still go.
std::vector<protocol::Bytes> build_motd_line_frames(std::string_view motd,
                                                    const MotdContext& context, bool utf8,
                                                    std::size_t frame_limit,
                                                    std::string_view diagnostic_context,
                                                    std::ostream& diagnostics = std::cerr);

// The three header frames in order: "anon@" + shown name (type 3), the version line (621) and
// "server: " + server name, with " [" shown name "]" when the two differ (621). Both names must
// be non-empty without NUL, CR or LF; the version line is encoded strictly, the two names
// lossily.
[[nodiscard]] std::expected<std::array<protocol::Bytes, 3>, LinkCodecError> build_motd_frames(
    std::string_view server_name, std::string_view shown_name, bool utf8,
    std::size_t frame_limit);

// build_motd_frames for the login path: the frames built last on this thread for the same two
// names, encoding and limit are handed out again (their bytes are shared, not copied), and any
// other input is built afresh and kept in their place, so a changed name shows at the next login.
// A refusal is not kept.
[[nodiscard]] std::expected<std::array<protocol::Bytes, 3>, LinkCodecError> reuse_motd_frames(
    std::string_view server_name, std::string_view shown_name, bool utf8,
    std::size_t frame_limit);

// The text's wire bytes; in CP932, when the whole text cannot be encoded, each character that
// cannot becomes "?". Never fails.
std::string encode_text_lossy(std::string_view text, bool utf8);

}  // namespace korvane::server_motd
