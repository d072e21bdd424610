#include "network/host_resolution/host_resolution.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <exception>

#include "rt/runtime/blocking.hpp"

namespace korvane::host_resolution {
namespace {

std::optional<bans::IpAddress> literal_address(std::string_view host) {
  if (auto v4 = bans::parse_ipv4_dotted_quad(host)) return v4;
  return bans::parse_ipv6_address(host);
}

}  // namespace

std::optional<AddressList> resolve_host_addresses(std::string_view host) {
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto literal = literal_address(host)) return AddressList{*literal};
  const std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  AddressList addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    bans::IpAddress address;
    if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      address.family = bans::IpAddress::Family::V4;
      std::memcpy(address.bytes.data(), &v4->sin_addr, 4);
    } else if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      address.family = bans::IpAddress::Family::V6;
      std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
    } else {
      continue;
    }
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

rt::Awaitable<std::optional<AddressList>> lookup_host_addresses(std::string host) {
  if (host.find('\0') != std::string::npos) co_return std::nullopt;
  if (auto literal = literal_address(host)) co_return AddressList{*literal};
  auto job = [host = std::move(host)] { return resolve_host_addresses(host); };
  try {
    co_return co_await rt::run_blocking(std::move(job));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

rt::Awaitable<std::optional<AddressList>> SystemHostResolver::resolve(std::string host) {
  return lookup_host_addresses(std::move(host));
}

}  // namespace korvane::host_resolution
