#pragma once
// Callbacks and factories that the serve sequence builds over shared handles of the service
// state, so that a task can be given exactly what it reads. Any thread may call the results.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "state/session_registry/session_capacity.hpp"

namespace korvane::serve_support {

// A shared callback that reads the current session capacity under its lock on each call; the
// extended report reads this server's slot count through it.
std::function<std::uint64_t()> session_capacity_reader(std::shared_ptr<const session_registry::SessionCapacity> capacity);

// When the server-link runtime is there, a shared factory that captures its handle and makes a
// new supervisor task over it on each call (`make_supervisor(handle)`); none without it.
template <class LinkRuntime, class MakeSupervisor>
auto server_links_supervisor_factory(std::shared_ptr<LinkRuntime> runtime, MakeSupervisor make_supervisor)
    -> std::optional<std::function<std::invoke_result_t<MakeSupervisor&, std::shared_ptr<LinkRuntime>>()>> {
  if (!runtime) return std::nullopt;
  return [runtime = std::move(runtime), make_supervisor = std::move(make_supervisor)]() mutable {
    return make_supervisor(runtime);
  };
}

}  // namespace korvane::serve_support
