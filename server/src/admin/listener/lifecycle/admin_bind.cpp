#include "admin/listener/lifecycle/admin_bind.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/json/writer.hpp"
#include "network/client_listener/listener_socket.hpp"

namespace korvane::admin_lifecycle {
namespace {

using bans::IpAddress;

AdminSocketAddress loopback_with_port(std::uint16_t port) {
  AdminSocketAddress address;
  address.ip.family = IpAddress::Family::V4;
  address.ip.bytes[0] = 127;
  address.ip.bytes[3] = 1;
  address.port = port;
  return address;
}

}  // namespace

void write_stderr_diagnostic(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::cerr << text << std::flush;
}

AdminSocketAddress recovery_address() { return loopback_with_port(0); }

BoundAdminListener& BoundAdminListener::operator=(BoundAdminListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    local_address_ = other.local_address_;
  }
  return *this;
}

BoundAdminListener::~BoundAdminListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<AdminSocketAddress, std::error_code> socket_local_address(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  AdminSocketAddress address;
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    address.ip.family = IpAddress::Family::V6;
    std::memcpy(address.ip.bytes.data(), &v6.sin6_addr, 16);
    address.port = ntohs(v6.sin6_port);
    address.flow_info = ntohl(v6.sin6_flowinfo);
    address.scope_id = v6.sin6_scope_id;
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    address.ip.family = IpAddress::Family::V4;
    std::memcpy(address.ip.bytes.data(), &v4.sin_addr, 4);
    address.port = ntohs(v4.sin_port);
  }
  return address;
}

std::expected<BoundAdminListener, std::error_code> bind_admin_socket(const AdminSocketAddress& address) {
  auto fd = open_nap_listener::open_listening_socket({address.ip, address.port});
  if (!fd) return std::unexpected(fd.error());
  BoundAdminListener listener(*fd, address);
  auto local = socket_local_address(*fd);
  if (!local) return std::unexpected(local.error());
  return BoundAdminListener(listener.release(), *local);
}

AdminServerError bind_error(const AdminSocketAddress& address, std::error_code error) {
  return AdminServerError{AdminServerError::Bind{admin_http::to_text(address), std::string(kBindHint), error}};
}

std::string admin_bind_degraded_line(std::string_view error_id, const AdminSocketAddress& bound,
                                     const AdminSocketAddress& requested) {
  const std::string bound_text = admin_http::to_text(bound);
  json::Writer writer;
  writer.begin_object();
  writer.key("canonicalOrigin");
  writer.string("http://" + bound_text);
  writer.key("errorId");
  writer.string(error_id);
  writer.key("manualRetry");
  writer.boolean(true);
  writer.key("recoveryAddress");
  writer.string(bound_text);
  writer.key("requestedAddress");
  writer.string(admin_http::to_text(requested));
  writer.key("stage");
  writer.string("bind-admin");
  writer.key("state");
  writer.string("degraded");
  writer.end_object();
  // Addresses and ids are ASCII.
  return writer.finish().value_or(std::string());
}

std::expected<BoundAdminListener, AdminServerError> bind_admin_listener(const AdminSocketAddress& requested,
                                                                        const AdminAccessDecision& decision,
                                                                        const DiagnosticSink& diagnostics) {
  std::optional<std::string_view> noted;
  if (decision.no_usable_administrator) noted = kNoUsableAdministrator;
  AdminSocketAddress target = requested;
  if (!admin_http::is_loopback_address(requested.ip) && decision.exposure == AdminAccessExposure::Loopback) {
    target = loopback_with_port(requested.port);
    if (!noted) noted = kExternalPolicyRejected;
  }
  auto bound = bind_admin_socket(target);
  if (!bound) {
    if (!noted) noted = kRequestedBindFailed;
    bound = bind_admin_socket(recovery_address());
    if (!bound) return std::unexpected(bind_error(recovery_address(), bound.error()));
  }
  if (noted) diagnostics(admin_bind_degraded_line(*noted, bound->local_address(), requested));
  return std::move(*bound);
}

}  // namespace korvane::admin_lifecycle
