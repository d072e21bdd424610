#include "base/os_signal/serve_wait.hpp"

namespace korvane::os_signal {

rt::Awaitable<ServeWaitOutcome> wait_for_serve_end(ShutdownWaiter shutdown) {
  co_await shutdown.wait();
  co_return ServeWaitOutcome::ShutdownRequested;
}

}  // namespace korvane::os_signal
