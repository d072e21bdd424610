#include "accounts/login_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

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
  char buffer[INET6_ADDRSTRLEN] = {};
  const int family = family_ == Family::V4 ? AF_INET : AF_INET6;
  if (inet_ntop(family, bytes_.data(), buffer, sizeof buffer) == nullptr) return std::string();
  return std::string(buffer);
}

}  // namespace korvane::accounts
