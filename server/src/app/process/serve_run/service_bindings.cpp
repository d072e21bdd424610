#include "app/process/serve_run/service_bindings.hpp"

namespace korvane::lib {
namespace {

ServiceBindings& process_bindings() {
  // Never destroyed: the process ends with _Exit, and tasks may still hold copies of slots.
  static auto* bindings = new ServiceBindings();
  return *bindings;
}

}  // namespace

void set_service_bindings(ServiceBindings bindings) { process_bindings() = std::move(bindings); }

const ServiceBindings& service_bindings() { return process_bindings(); }

}  // namespace korvane::lib
