#include "network/dynvale_link/update/link_transport.hpp"

#include <cstdlib>
#include <string>

namespace korvane::dynvale_update {

bool dynvale_offline_requested() { return std::getenv(std::string(kOfflineVariable).c_str()) != nullptr; }

std::shared_ptr<dynvale_client::DynvaleTransport> dynvale_transport_from_environment(std::ostream& diagnostics) {
  if (!dynvale_offline_requested()) return std::make_shared<dynvale_client::HttpsDynvaleTransport>();
  diagnostics << "KORVANE_DYNVALE_OFFLINE " << kOfflineVariable << " is set; Dynvale is never contacted\n";
  diagnostics.flush();
  return std::make_shared<OfflineDynvaleTransport>();
}

}  // namespace korvane::dynvale_update
