// Where work that is not a client connection's own runs when it is started from a connection:
// the process's main io_context, run by every io thread of the pool. Domain code that spawns a
// task of its own (a search worker) from a session uses it, so such tasks spread over the io
// threads as they did before connections had a context of their own.
#pragma once

#include "rt/tasks/io_context_ref.hpp"

namespace korvane::rt {

// For a Runtime's connection context, the Runtime's main context; any other context is its own.
// Any thread.
IoContextRef shared_context(IoContextRef where);

// Where the client listeners' accept loops run: with connection contexts on the Runtime of
// `main`, one single-threaded context of its own (its thread named after the io threads, with
// "-a") that connection_context() never hands out, so no connection's handler waits behind an
// accept (a burst's accept4 may block in the kernel for milliseconds while it grows the
// process's descriptor table); otherwise `main` itself. Any thread.
IoContextRef listener_context(IoContextRef main);

}  // namespace korvane::rt
