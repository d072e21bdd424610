#pragma once
// The validity period of an X.509 certificate read straight from its DER bytes: a short walk
// over the outer structure to the validity, and the two certificate time forms (UTCTime and
// GeneralizedTime, whole seconds in UTC only). Stricter than a general X.509 parser on purpose:
// any other time form, a fraction of a second or an offset is refused. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvane::admin_https {

inline constexpr std::uint8_t kUtcTimeTag = 23;
inline constexpr std::uint8_t kGeneralizedTimeTag = 24;

struct CertificateValidity {
  std::int64_t not_before = 0;  // Unix seconds
  std::int64_t not_after = 0;
  friend bool operator==(const CertificateValidity&, const CertificateValidity&) = default;
};

// Unix seconds of one certificate time: UTCTime "YYMMDDHHMMSSZ" (YY below 50 in the 2000s, else
// the 1900s) or GeneralizedTime "YYYYMMDDHHMMSSZ", a date that exists and no leap second.
[[nodiscard]] std::optional<std::int64_t> parse_certificate_time(std::uint8_t tag, std::string_view content);

// notBefore and notAfter of a DER certificate. Definite lengths only (0x80 and anything above
// 0x84 refused), every element inside its enclosing one; nothing for anything else.
[[nodiscard]] std::optional<CertificateValidity> read_certificate_validity(std::span<const std::uint8_t> der);

}  // namespace korvane::admin_https
