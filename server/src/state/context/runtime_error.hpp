#pragma once
// The error that ends the start of the client-facing service, with the texts the serve
// sequence prints after "failed to start OpenNap runtime: ".

#include <cstdint>
#include <string>

namespace korvane::runtime_bootstrap {

enum class OpenNapRuntimeErrorKind : std::uint8_t {
  HostnameUnavailable,    // "OS hostname is unavailable"
  FrameCapacityOverflow,  // "OpenNap frame capacity overflow"
  PersistentSettings,     // "OpenNap persistent settings failed: " + the store error
  InvalidConfiguration,   // "OpenNap runtime configuration is invalid"
  ObservabilityStartup,   // "OpenNap observability startup failed: " + the observability error
};

struct OpenNapRuntimeError {
  OpenNapRuntimeErrorKind kind = OpenNapRuntimeErrorKind::InvalidConfiguration;
  std::string detail;  // the store or observability error text, for the two kinds that carry one

  std::string message() const;
  friend bool operator==(const OpenNapRuntimeError&, const OpenNapRuntimeError&) = default;
};

}  // namespace korvane::runtime_bootstrap
