// The strand a new task runs on. On an io_context that one thread runs (a Runtime's connection
// and listener contexts) the tasks share one strand: that thread already runs their handlers one
// at a time, so a strand per task bought nothing there but an allocation and its state. Anywhere
// else each task gets a strand of its own.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace korvane::rt {

using TaskStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

// Declares that one thread runs `context`, so its tasks share one strand from now on. Called
// once, by the context's owner, before the context runs any task.
void share_task_strand(boost::asio::io_context& context);

// The strand of a new task on `context`. Any thread.
TaskStrand task_strand(boost::asio::io_context& context);

}  // namespace korvane::rt
