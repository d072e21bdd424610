#include "main/bindings.hpp"

namespace korvane::main {

// One line per landed subsystem. Not landed yet, so their slots stay empty and the server runs
// without them: the admin console (bind, access state, router, server), the metric worker, the
// UPnP task, and the service's session registry, share runtime, operation log, channel log,
// link notice, configured links and auxiliary listeners (no install hooks, no shutdown steps).
lib::ServiceBindings production_service_bindings() {
  lib::ServiceBindings bindings;
  return bindings;
}

}  // namespace korvane::main
