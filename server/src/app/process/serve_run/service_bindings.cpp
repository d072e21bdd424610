#include "app/process/serve_run/service_bindings.hpp"

namespace korvane::lib {
namespace {

ServiceBindings& process_bindings() {
  // Never destroyed: the process ends with _Exit, and tasks may still hold copies of slots.
  static auto* bindings = new ServiceBindings();
  return *bindings;
}

}  // namespace

std::string_view metric_error_text(MetricError error) {
  switch (error) {
    case MetricError::QueueClosed: return "metric command queue is closed";
    case MetricError::DatabaseBusy: return "metric database is busy";
    case MetricError::Constraint: return "metric constraint failed";
    case MetricError::Storage: return "metric storage failed";
    case MetricError::WorkerTaskFailed: return "metric worker task failed";
  }
  return "metric worker task failed";
}

void set_service_bindings(ServiceBindings bindings) { process_bindings() = std::move(bindings); }

const ServiceBindings& service_bindings() { return process_bindings(); }

}  // namespace korvane::lib
