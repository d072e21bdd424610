#pragma once
// The transport the link speaks through, chosen once at start: the HTTPS transport, or, while
// KORVANE_DYNVALE_OFFLINE is set (any value, the empty text included), the offline transport,
// whose every request fails at once as a transport failure, so the service is never contacted.

#include <iostream>
#include <memory>
#include <optional>
#include <ostream>

#include "network/dynvale_link/client/service_transport.hpp"

namespace korvane::dynvale_update {

inline constexpr std::string_view kOfflineVariable = "KORVANE_DYNVALE_OFFLINE";

// Whether the variable is set; reads the environment, writes nothing.
bool dynvale_offline_requested();

class OfflineDynvaleTransport final : public dynvale_client::DynvaleTransport {
 public:
  std::optional<dynvale_client::ServiceReply> send(const dynvale_client::ServiceRequest&) override {
    return std::nullopt;
  }
};

// The offline transport, with the line "KORVANE_DYNVALE_OFFLINE KORVANE_DYNVALE_OFFLINE is set;
// Dynvale is never contacted", when the variable is set; else the HTTPS transport.
std::shared_ptr<dynvale_client::DynvaleTransport> dynvale_transport_from_environment(
    std::ostream& diagnostics = std::cerr);

}  // namespace korvane::dynvale_update
