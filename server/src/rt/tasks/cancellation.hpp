#pragma once
// The cancellation of a task as code outside rt sees it: whether an exception is the abort of a
// wait, and whether the task's own cancellation has been asked for. A wait aborted because its
// context stopped is not a cancellation of the task.

#include <exception>

#include "rt/awaitable.hpp"

namespace korvane::rt {

// True when `error` is the abort of a wait (operation_aborted), for whatever reason.
[[nodiscard]] bool is_operation_aborted(const std::exception_ptr& error);

// Inside a task: true once the task's cancellation has been asked for.
[[nodiscard]] Awaitable<bool> cancellation_requested();

}  // namespace korvane::rt
