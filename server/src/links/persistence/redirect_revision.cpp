#include "links/persistence/redirect_revision.hpp"

#include <algorithm>
#include <string>

#include "base/json/document_revision.hpp"

namespace korvane::server_link_persistence {

std::uint64_t compute_redirect_revision(const std::vector<std::uint16_t>& ports, bool enabled) {
  // The document's compact JSON text; its two keys in record order are also byte order.
  std::string document = R"({"redirectEnabled":)";
  document += enabled ? "true" : "false";
  document += R"(,"redirectPorts":[)";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) document.push_back(',');
    document += std::to_string(ports[i]);
  }
  document += "]}";
  return json::revision_of_document_text(document);
}

std::expected<std::vector<std::uint16_t>, LinkedServerError> normalize_redirect_ports(
    std::vector<std::uint16_t> ports) {
  std::vector<std::uint16_t> unique;
  unique.reserve(ports.size());
  for (std::uint16_t port : ports) {
    if (port == 0) return std::unexpected(LinkedServerErrorKind::InvalidInput);
    if (std::ranges::find(unique, port) == unique.end()) unique.push_back(port);
  }
  return unique;
}

}  // namespace korvane::server_link_persistence
