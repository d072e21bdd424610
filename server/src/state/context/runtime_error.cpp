#include "state/context/runtime_error.hpp"

namespace korvane::runtime_bootstrap {

std::string OpenNapRuntimeError::message() const {
  switch (kind) {
    case OpenNapRuntimeErrorKind::HostnameUnavailable: return "OS hostname is unavailable";
    case OpenNapRuntimeErrorKind::FrameCapacityOverflow: return "OpenNap frame capacity overflow";
    case OpenNapRuntimeErrorKind::PersistentSettings: return "OpenNap persistent settings failed: " + detail;
    case OpenNapRuntimeErrorKind::InvalidConfiguration: return "OpenNap runtime configuration is invalid";
    case OpenNapRuntimeErrorKind::ObservabilityStartup: return "OpenNap observability startup failed: " + detail;
  }
  return "OpenNap runtime configuration is invalid";
}

}  // namespace korvane::runtime_bootstrap
