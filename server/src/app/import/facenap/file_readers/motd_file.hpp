#pragma once
// The message of the day of a FaceNap installation ("motd": CP932 text with CR LF line ends)
// read into text in which every line ends with one LF, or the first line that cannot be taken.
// Pure: no I/O, no logging.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvane::facenap {

enum class FaceNapMotdErrorKind : std::uint8_t {
  NotCp932,
  BareLineFeed,
  StrayCarriageReturn,
  NulCharacter,
  // Found by the caller, which checks each line against the client's message limit.
  LineTooLong,
};

struct FaceNapMotdError {
  FaceNapMotdErrorKind kind = FaceNapMotdErrorKind::NotCp932;
  std::uint64_t line = 0;
  std::uint64_t length = 0;  // LineTooLong: the line's length on the wire
  std::uint64_t limit = 0;   // LineTooLong: the client limit
  friend bool operator==(const FaceNapMotdError&, const FaceNapMotdError&) = default;
};

// The kind's text, for "FaceNap motd line {line} {text}": "is not valid CP932", ...,
// "is 300 bytes, over the 255-byte client limit".
std::string motd_error_text(const FaceNapMotdError& error);

// "motd-not-cp932", "motd-bare-lf", "motd-stray-cr", "motd-nul", "motd-line-too-long".
std::string_view motd_error_id(FaceNapMotdErrorKind kind);

[[nodiscard]] std::expected<std::string, FaceNapMotdError> parse_facenap_motd(std::string_view bytes);

}  // namespace korvane::facenap
