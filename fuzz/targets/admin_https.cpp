// What the certificate service hands the admin HTTPS code: the DER bytes of a certificate, whose
// validity is read by a walk of its outer structure, and the time texts inside it.

#include "admin/listener/https/certificate_validity.hpp"
#include "fuzz_target.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(certificate_validity) {
  (void)admin_https::read_certificate_validity(std::span<const std::uint8_t>(data, size));
  if (size > 0) {
    const auto time = admin_https::parse_certificate_time(data[0], as_text(data + 1, size - 1));
    // A time that reads lies within the years 0000 to 9999.
    if (time) require(*time >= -62167219200 && *time < 253402300800);
  }
  return 0;
}

}  // namespace korvane::fuzz
