#pragma once
// The mail address rule of the server's outgoing mail: the SMTP sender of the settings and the
// recovery address of an account. An accepted address goes into mail headers and the SMTP
// envelope, so nothing that could end a header line or leave ASCII passes. Pure.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvane::smtp_settings_store {

// Why an address was refused, in the order the checks run.
enum class MailAddressRefusal : std::uint8_t {
  Empty,           // nothing left after trimming
  Nul,             // a NUL byte
  LineBreak,       // CR or LF
  Control,         // another control character (below 0x20, or 0x7F)
  NonAscii,        // a byte above 0x7F
  TooLong,         // longer than 254 bytes
  LocalTooLong,    // local part longer than 64 bytes
  DomainTooLong,   // domain longer than 255 bytes
  Malformed,       // not one at sign, or a local part or domain of the wrong form
};

inline constexpr std::size_t kMailAddressMaxBytes = 254;

// The address without leading and trailing U+0020 spaces, or the first refusal. The local part
// is dot-separated non-empty atoms of letters, digits and !#$%&'*+-/=?^_`{|}~; the domain is
// dot-separated labels of 1 to 63 letters, digits and hyphens, none beginning or ending with a
// hyphen (a single label is allowed).
[[nodiscard]] std::expected<std::string, MailAddressRefusal> validate_mail_address(std::string_view text);

}  // namespace korvane::smtp_settings_store
