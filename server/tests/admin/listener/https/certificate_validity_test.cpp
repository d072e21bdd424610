// The validity read straight from a certificate's DER bytes: the length forms the walk takes and
// refuses, the optional version, elements that run past their enclosing one, and the two time
// forms with their year rule, calendar and refused variants.

#include "admin/listener/https/certificate_validity.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::admin_https {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A tag, a length written in `length_bytes` extra bytes (0: the short form) and the content.
Bytes element(std::uint8_t tag, const Bytes& content, std::size_t length_bytes = 0) {
  Bytes out{tag};
  if (length_bytes == 0) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    out.push_back(static_cast<std::uint8_t>(0x80 + length_bytes));
    for (std::size_t i = length_bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(content.size() >> (8 * i)));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Bytes kVersion = element(0xA0, element(0x02, {0x02}));
const Bytes kSerial = element(0x02, {0x01});
const Bytes kAlgorithm = element(0x30, element(0x06, {0x2A, 0x86}));
const Bytes kIssuer = element(0x30, element(0x31, {}));

Bytes validity(const Bytes& not_before, const Bytes& not_after, std::size_t length_bytes = 0) {
  return element(0x30, concat({not_before, not_after}), length_bytes);
}
Bytes utc(std::string_view text) { return element(kUtcTimeTag, bytes(text)); }
Bytes generalized(std::string_view text) { return element(kGeneralizedTimeTag, bytes(text)); }

// A certificate whose to-be-signed part holds `fields`, then a signature algorithm and value.
Bytes certificate(const Bytes& fields, std::size_t outer_length_bytes = 0) {
  return element(0x30, concat({element(0x30, fields), kAlgorithm, element(0x03, {0x00})}), outer_length_bytes);
}

const Bytes kStandardValidity = validity(utc("000101000000Z"), utc("491231235959Z"));

TEST(CertificateValidity, WalksTheOuterStructureToTheValidity) {
  struct Case {
    std::string what;
    Bytes der;
    std::optional<CertificateValidity> expected;
  };
  const CertificateValidity standard{946684800, 2524607999};
  Bytes past_end = certificate(concat({kSerial, kAlgorithm, kIssuer, kStandardValidity}));
  past_end[1] = static_cast<std::uint8_t>(past_end[1] + 1);  // the outer length runs one byte past the input
  Bytes inner_past_end = concat({kSerial, kAlgorithm, kIssuer, kStandardValidity});
  inner_past_end[1] = 0x7F;  // the serial claims more than its enclosing part holds
  const auto with_length_byte = [](const Bytes& der, std::uint8_t length_byte) {
    Bytes out = der;
    out[1] = length_byte;
    return out;
  };
  const Bytes standard_fields = concat({kSerial, kAlgorithm, kIssuer, kStandardValidity});
  const std::vector<Case> cases = {
      {"no version", certificate(standard_fields), standard},
      {"with the explicit version", certificate(concat({kVersion, standard_fields})), standard},
      {"the outer length in one extra byte", certificate(standard_fields, 1), standard},
      {"the outer length in four extra bytes", certificate(standard_fields, 4), standard},
      {"the validity's length in two extra bytes",
       certificate(concat({kSerial, kAlgorithm, kIssuer, validity(utc("000101000000Z"), utc("491231235959Z"), 2)})),
       standard},
      {"a GeneralizedTime end", certificate(concat({kSerial, kAlgorithm, kIssuer,
                                                    validity(utc("000101000000Z"), generalized("20491231235959Z"))})),
       standard},
      {"length byte 0x80 (indefinite)", with_length_byte(certificate(standard_fields), 0x80), std::nullopt},
      {"length byte 0x85", with_length_byte(certificate(standard_fields), 0x85), std::nullopt},
      {"length byte 0xFF", with_length_byte(certificate(standard_fields), 0xFF), std::nullopt},
      {"the outer element runs past the input", past_end, std::nullopt},
      {"an inner element runs past its enclosing one", certificate(inner_past_end), std::nullopt},
      {"not a sequence", element(0x31, element(0x30, standard_fields)), std::nullopt},
      {"a certificate of one byte", element(0x30, {0x05}), std::nullopt},
      {"a to-be-signed part of one byte", element(0x30, element(0x30, {0x05})), std::nullopt},
      {"only the version", certificate(kVersion), std::nullopt},
      {"no serial number", certificate(concat({kAlgorithm, kIssuer, kStandardValidity})), std::nullopt},
      {"no validity", certificate(concat({kSerial, kAlgorithm, kIssuer})), std::nullopt},
      {"a validity with one time", certificate(concat({kSerial, kAlgorithm, kIssuer,
                                                       element(0x30, utc("000101000000Z"))})),
       std::nullopt},
      {"a refused start time", certificate(concat({kSerial, kAlgorithm, kIssuer,
                                                   validity(utc("000101000000.5Z"), utc("491231235959Z"))})),
       std::nullopt},
      {"the length bytes cut short", Bytes{0x30, 0x82, 0x01}, std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_certificate_validity(c.der), c.expected);
  }
}

TEST(CertificateValidity, ReadsBothTimeFormsStrictly) {
  struct Case {
    std::uint8_t tag;
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {kUtcTimeTag, "491231235959Z", 2524607999},        // YY 49: 2049
      {kUtcTimeTag, "500101000000Z", -631152000},        // YY 50: 1950
      {kUtcTimeTag, "000101000000Z", 946684800},
      {kGeneralizedTimeTag, "20240229120000Z", 1709208000},
      {kGeneralizedTimeTag, "20230229120000Z", std::nullopt},  // no 29 February in 2023
      {kGeneralizedTimeTag, "20240230000000Z", std::nullopt},  // 30 February
      {kGeneralizedTimeTag, "20241301000000Z", std::nullopt},
      {kGeneralizedTimeTag, "20241200000000Z", std::nullopt},
      {kGeneralizedTimeTag, "20240101240000Z", std::nullopt},
      {kGeneralizedTimeTag, "20240101006000Z", std::nullopt},
      {kGeneralizedTimeTag, "20161231235960Z", std::nullopt},  // a leap second
      {kGeneralizedTimeTag, "20240101000000.5Z", std::nullopt},
      {kUtcTimeTag, "240101000000.5Z", std::nullopt},
      {kGeneralizedTimeTag, "20240101000000+0100", std::nullopt},
      {kUtcTimeTag, "240101000000+0000", std::nullopt},
      {kGeneralizedTimeTag, "20240101000000z", std::nullopt},
      {kGeneralizedTimeTag, "20240101000000", std::nullopt},
      {kUtcTimeTag, "2401010000Z", std::nullopt},        // no seconds
      {kUtcTimeTag, "20240101000000Z", std::nullopt},    // 14 digits under the UTCTime tag
      {kGeneralizedTimeTag, "240101000000Z", std::nullopt},
      {0x13, "240101000000Z", std::nullopt},               // another tag
      {kUtcTimeTag, "", std::nullopt},
      {kUtcTimeTag, "Z", std::nullopt},
      {kUtcTimeTag, "24010100000\xd9\xa0Z", std::nullopt},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_certificate_time(c.tag, c.text), c.expected);
  }
}

}  // namespace
}  // namespace korvane::admin_https
