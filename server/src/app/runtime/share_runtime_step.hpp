#pragma once
// The share runtime in the service's start and stop: the start step that opens the share
// database in the held process directory and starts the writer (logins go on without shares
// when it cannot), the hook that hands the runtime and the filename block list to the session
// runtime context, the session end's share step, and the ordered shutdown's three share steps.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rt/awaitable.hpp"
#include "app/runtime/runtime_bindings.hpp"
#include "app/runtime/runtime_start.hpp"

namespace korvane::shares {
class ShareSession;
}

namespace korvane::runtime_bootstrap {

// After the installers, which build the context the share services go into.
inline constexpr int kShareServicesStep = 25;

// Step 18: the share database in the held process directory, the writer and its ready reply.
// The error is the share error id of the two degraded lines. The root stays with the service
// when the runtime cannot start.
rt::Awaitable<std::expected<ShareRuntimeStart, std::string>> start_share_runtime_step(
    std::shared_ptr<RuntimeStartState> state);

// The filename block list from the main database ("KORVANE_FILENAME_BLOCKLIST_DEGRADED load
// error=..." and an empty list over the database when it cannot be read), switched by the
// settings, and the share runtime when it runs, both into the session runtime context.
rt::Awaitable<std::expected<void, OpenNapRuntimeError>> install_share_services(std::shared_ptr<RuntimeStartState> state);


// Fills the start slot, the install hook and the shutdown slots of the share runtime.
void bind_share_runtime(RuntimeBindings& bindings);

}  // namespace korvane::runtime_bootstrap
