#include "admin/listener/https/certificate_validity.hpp"

#include "network/dynvale_link/client/dynvale_texts.hpp"

namespace korvane::admin_https {

namespace {

struct DerElement {
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> content;
};

// Reads one element at the front of `data` and moves `data` past it.
std::optional<DerElement> take_element(std::span<const std::uint8_t>& data) {
  if (data.size() < 2) return std::nullopt;
  const std::uint8_t tag = data[0];
  const std::uint8_t first = data[1];
  std::size_t header = 2;
  std::uint64_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first >= 0x81 && first <= 0x84) {
    const std::size_t count = first - 0x80u;
    if (data.size() < header + count) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[header + i];
    header += count;
  } else {
    return std::nullopt;
  }
  if (length > data.size() - header) return std::nullopt;
  DerElement element{tag, data.subspan(header, static_cast<std::size_t>(length))};
  data = data.subspan(header + static_cast<std::size_t>(length));
  return element;
}

std::optional<std::span<const std::uint8_t>> take_sequence(std::span<const std::uint8_t>& data) {
  auto element = take_element(data);
  if (!element || element->tag != 0x30) return std::nullopt;
  return element->content;
}

bool skip_tagged(std::span<const std::uint8_t>& data, std::uint8_t tag) {
  auto element = take_element(data);
  return element && element->tag == tag;
}

unsigned digits_at(std::string_view text, std::size_t at, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value * 10 + static_cast<unsigned>(text[at + i] - '0');
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_certificate_time(std::uint8_t tag, std::string_view content) {
  // Only ASCII digits and the final "Z" pass, which also settles the text's UTF-8 form.
  if (content.empty() || content.back() != 'Z') return std::nullopt;
  const std::string_view digits = content.substr(0, content.size() - 1);
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int year = 0;
  std::size_t at = 0;
  if (tag == kUtcTimeTag && digits.size() == 12) {
    const unsigned short_year = digits_at(digits, 0, 2);
    year = static_cast<int>(short_year < 50 ? 2000 + short_year : 1900 + short_year);
    at = 2;
  } else if (tag == kGeneralizedTimeTag && digits.size() == 14) {
    year = static_cast<int>(digits_at(digits, 0, 4));
    at = 4;
  } else {
    return std::nullopt;
  }
  const unsigned month = digits_at(digits, at, 2);
  const unsigned day = digits_at(digits, at + 2, 2);
  const unsigned hour = digits_at(digits, at + 4, 2);
  const unsigned minute = digits_at(digits, at + 6, 2);
  const unsigned second = digits_at(digits, at + 8, 2);
  if (month < 1 || month > 12 || !dynvale_client::is_calendar_date(year, month, day) || hour >= 24 || minute >= 60 ||
      second >= 60) {
    return std::nullopt;
  }
  return dynvale_client::unix_seconds_of(year, month, day, hour, minute, second);
}

std::optional<CertificateValidity> read_certificate_validity(std::span<const std::uint8_t> der) {
  auto certificate = take_sequence(der);
  if (!certificate || certificate->size() <= 1) return std::nullopt;
  auto signed_part = take_sequence(*certificate);
  if (!signed_part || signed_part->size() <= 1) return std::nullopt;
  auto fields = *signed_part;
  if (fields[0] == 0xA0) {
    if (!skip_tagged(fields, 0xA0) || fields.empty()) return std::nullopt;
  }
  if (!skip_tagged(fields, 0x02)) return std::nullopt;  // serial number
  if (!skip_tagged(fields, 0x30)) return std::nullopt;  // signature algorithm
  if (!skip_tagged(fields, 0x30)) return std::nullopt;  // issuer
  auto validity = take_sequence(fields);
  if (!validity) return std::nullopt;
  const auto as_text = [](std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  const auto not_before = take_element(*validity);
  if (!not_before) return std::nullopt;
  const auto not_after = take_element(*validity);
  if (!not_after) return std::nullopt;
  const auto start = parse_certificate_time(not_before->tag, as_text(not_before->content));
  const auto end = parse_certificate_time(not_after->tag, as_text(not_after->content));
  if (!start || !end) return std::nullopt;
  return CertificateValidity{*start, *end};
}

}  // namespace korvane::admin_https
