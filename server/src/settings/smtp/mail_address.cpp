#include "settings/smtp/mail_address.hpp"

namespace korvane::smtp_settings_store {
namespace {

constexpr std::size_t kLocalPartMaxBytes = 64;
constexpr std::size_t kDomainMaxBytes = 255;
constexpr std::size_t kLabelMaxBytes = 63;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_atom_char(char c) {
  return is_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Splits at '.', applying `piece_ok` to every piece (none may be empty).
template <class Check>
bool dot_separated(std::string_view text, Check piece_ok) {
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (piece.empty() || !piece_ok(piece)) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

bool local_part_ok(std::string_view local) {
  return dot_separated(local, [](std::string_view atom) {
    for (const char c : atom) {
      if (!is_atom_char(c)) return false;
    }
    return true;
  });
}

bool domain_ok(std::string_view domain) {
  return dot_separated(domain, [](std::string_view label) {
    if (label.size() > kLabelMaxBytes || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_alnum(c) && c != '-') return false;
    }
    return true;
  });
}

}  // namespace

std::expected<std::string, MailAddressRefusal> validate_mail_address(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::unexpected(MailAddressRefusal::Empty);
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (text.find('\0') != std::string_view::npos) return std::unexpected(MailAddressRefusal::Nul);
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(MailAddressRefusal::LineBreak);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::unexpected(MailAddressRefusal::Control);
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return std::unexpected(MailAddressRefusal::NonAscii);
  }
  if (text.size() > kMailAddressMaxBytes) return std::unexpected(MailAddressRefusal::TooLong);
  const std::size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    if (at > kLocalPartMaxBytes) return std::unexpected(MailAddressRefusal::LocalTooLong);
    if (text.size() - at - 1 > kDomainMaxBytes) return std::unexpected(MailAddressRefusal::DomainTooLong);
  }
  if (at == std::string_view::npos || text.find('@') != at || !local_part_ok(text.substr(0, at)) ||
      !domain_ok(text.substr(at + 1))) {
    return std::unexpected(MailAddressRefusal::Malformed);
  }
  return std::string(text);
}

}  // namespace korvane::smtp_settings_store
