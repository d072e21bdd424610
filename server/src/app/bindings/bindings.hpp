#pragma once
// The production table of service bindings, filled with the subsystems this build has.

#include "app/process/serve_run/service_bindings.hpp"

namespace korvane::main {

lib::ServiceBindings production_service_bindings();

}  // namespace korvane::main
