#pragma once
// The linked share query service installed at start-up: one context over the session registry,
// the share database and the live search limits, its link query worker started, put into the
// server context's linked share query slot before any listener serves, and given the link
// runtime when links run. The slot holds the only strong handle.

#include <expected>
#include <memory>

#include "app/runtime/runtime_start.hpp"
#include "rt/awaitable.hpp"

namespace korvane::main {

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_linked_share_query(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start);

}  // namespace korvane::main
