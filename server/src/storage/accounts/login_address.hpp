#pragma once
// An IP address as the login path keeps it: a family and 16 bytes (IPv4 uses the first 4),
// without a port. IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) count as IPv4. Pure; the login
// credential tasks, the recent-address window and the link-sync state use it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::accounts {

class LoginAddress {
 public:
  enum class Family : std::uint8_t { V4, V6 };

  // 0.0.0.0
  LoginAddress() = default;

  static LoginAddress v4(std::array<std::uint8_t, 4> octets);
  static LoginAddress v6(const std::array<std::uint8_t, 16>& bytes);
  // An IPv4 or IPv6 address text; none for anything else.
  static std::optional<LoginAddress> parse(std::string_view text);

  Family family() const { return family_; }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  // The IPv4 address of an IPv4-mapped IPv6 address; every other address unchanged.
  LoginAddress unmapped() const;
  // The four octets read as a little-endian number (first octet in the low byte); none for an
  // IPv6 address that is not IPv4-mapped.
  std::optional<std::uint32_t> ipv4_number() const;
  // Dotted IPv4 or the RFC 5952 text of IPv6 (as given, mapped addresses keep their IPv6 form).
  std::string text() const;

  friend bool operator==(const LoginAddress&, const LoginAddress&) = default;

 private:
  LoginAddress(Family family, const std::array<std::uint8_t, 16>& bytes)
      : family_(family), bytes_(bytes) {}
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> bytes_{};
};

// Loopback, private, link-local or unique-local: 127/8, 10/8, 172.16/12, 192.168/16,
// 169.254/16, ::1, fe80::/10, fc00::/7; an IPv4-mapped address is judged as IPv4.
bool is_private_or_local_address(const LoginAddress& address);

}  // namespace korvane::accounts
