// The priority of the calling thread, for the dedicated threads whose work may wait.
#pragma once

namespace korvane::rt {

// Lowers the calling thread's scheduling priority by `steps` nice steps (the thread's own, not
// the process's): a background writer whose batches must never keep a connection's thread
// waiting for a processor. The priority cannot be raised again without privileges. False when
// the system refused.
bool lower_current_thread_priority(int steps);

}  // namespace korvane::rt
