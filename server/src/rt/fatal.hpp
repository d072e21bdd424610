// The runtime's last resort for broken invariants (a wait from the wrong thread, a handle
// joined twice): say what went wrong on stderr and abort. Callable from any thread.
#pragma once

#include <string_view>

namespace korvane::rt {

[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace korvane::rt
