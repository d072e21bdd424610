#pragma once
// The stderr tee: while serve runs, fd 2 is the write end of a pipe that the thread
// "korvane-stderr-tee" reads, copying every line to the standard error the process inherited
// and handing diagnostic lines to the diagnostic log. One process-wide slot holds the running
// tee; serve starts it first and stops it on every way out, the restart exit stops it last. A
// second thread, "korvane-stderr-writer", is the one that writes to the inherited standard error,
// so that a reader of it that stops reading holds up no writer of fd 2 (lines past the queue's
// bound are dropped and counted instead, and the count is written once the reader reads again).

#include "unique_fd.hpp"

namespace korvane::lib {

using os_file::UniqueFd;

// Starts the tee; on failure writes "KORVANE_DIAGNOSTIC_LOG_DEGRADED stage=tee-stderr error=…"
// and leaves fd 2 as it was.
void start_stderr_tee();

// Restores fd 2, closes the pipe and joins the threads once they have copied everything written
// so far, or after 2 seconds (what is left is then lost, and its count written in one line, for
// which a pipe nobody reads is made larger). Does nothing without a running tee; safe to call any
// number of times.
void stop_stderr_tee();

// What a child process gets as its standard error, so that it writes to the inherited standard
// error and not into this process's pipe.
struct ChildStderr {
  enum class Kind {
    Inherit,     // no tee: the child keeps fd 2 as it is
    Descriptor,  // fd: a close-on-exec duplicate of the inherited standard error (3 or above)
    Null,        // the duplicate could not be made: the null device
  };
  Kind kind = Kind::Inherit;
  UniqueFd fd;
};
ChildStderr stderr_for_child();

}  // namespace korvane::lib
