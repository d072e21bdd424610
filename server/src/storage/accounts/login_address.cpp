#include "storage/accounts/login_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "dotted_quad.hpp"

namespace korvane::accounts {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

LoginAddress LoginAddress::v4(std::array<std::uint8_t, 4> octets) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(octets.begin(), octets.end(), bytes.begin());
  return LoginAddress(Family::V4, bytes);
}

LoginAddress LoginAddress::v6(const std::array<std::uint8_t, 16>& bytes) {
  return LoginAddress(Family::V6, bytes);
}

std::optional<LoginAddress> LoginAddress::parse(std::string_view text) {
  const std::string owned(text);
  std::array<std::uint8_t, 16> bytes{};
  if (inet_pton(AF_INET, owned.c_str(), bytes.data()) == 1) {
    return LoginAddress(Family::V4, bytes);
  }
  if (inet_pton(AF_INET6, owned.c_str(), bytes.data()) == 1) {
    return LoginAddress(Family::V6, bytes);
  }
  return std::nullopt;
}

LoginAddress LoginAddress::unmapped() const {
  if (family_ == Family::V6 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes_.begin())) {
    return v4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
  }
  return *this;
}

std::optional<std::uint32_t> LoginAddress::ipv4_number() const {
  const LoginAddress plain = unmapped();
  if (plain.family_ != Family::V4) return std::nullopt;
  const auto& b = plain.bytes_;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string LoginAddress::text() const {
  if (family_ == Family::V4) return encoding::dotted_quad_text(std::span(bytes_).first<4>());
  char buffer[INET6_ADDRSTRLEN] = {};
  const int family = family_ == Family::V4 ? AF_INET : AF_INET6;
  if (inet_ntop(family, bytes_.data(), buffer, sizeof buffer) == nullptr) return std::string();
  return std::string(buffer);
}

bool is_private_or_local_address(const LoginAddress& address) {
  const LoginAddress plain = address.unmapped();
  const auto& b = plain.bytes();
  if (plain.family() == LoginAddress::Family::V4) {
    const auto second_in = [&](std::uint8_t first, std::uint8_t from, std::uint8_t to) {
      return b[0] == first && b[1] >= from && b[1] <= to;
    };
    return b[0] == 10 || b[0] == 127 || second_in(172, 16, 31) || second_in(192, 168, 168) ||
           second_in(169, 254, 254);
  }
  bool loopback = b[15] == 1;
  for (std::size_t i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  const bool unique_local = (b[0] & 0xFE) == 0xFC;
  const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
  return loopback || unique_local || link_local;
}

}  // namespace korvane::accounts
