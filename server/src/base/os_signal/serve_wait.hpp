#pragma once
// The wait with which the serve sequence blocks until serving ends. For now the one cause is the
// shutdown request (a termination signal, or every setter gone); the admin server task and the
// metric worker join the wait when the serve sequence starts them.

#include <cstdint>

#include "base/os_signal/shutdown_request.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::os_signal {

enum class ServeWaitOutcome : std::uint8_t {
  ShutdownRequested,  // the request became true, or its last setter is gone
};

rt::Awaitable<ServeWaitOutcome> wait_for_serve_end(ShutdownWaiter shutdown);

}  // namespace korvane::os_signal
