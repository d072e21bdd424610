#pragma once
// The log context of a session's diagnostic line ("user=<name> ip=<address>"), formatted when the
// line is written.

#include <functional>
#include <memory>
#include <string>

#include "state/session_registry/session_registry.hpp"

namespace korvane::open_nap_listener {

// "user=<display name> ip=<address>" for a live session; "user=- ip=-" when the session is gone,
// is being cleaned up or the registry cannot be read.
std::string format_session_log_context(const session_registry::SessionRegistry& registry,
                                       const session_registry::SessionHandle& handle);

// A closure for a diagnostic line that formats the session's log context when it is called, so
// the line shows the session as it is when written. It holds the registry weakly: a registry
// that is gone reads as a session that is gone.
using DeferredLogContext = std::function<std::string()>;
DeferredLogContext defer_session_log_context(std::weak_ptr<const session_registry::SessionRegistry> registry,
                                             session_registry::SessionHandle handle);

}  // namespace korvane::open_nap_listener
