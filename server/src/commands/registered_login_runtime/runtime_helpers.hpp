#pragma once
// Helpers the runtime start-up and the command loop share: the listener status computed once at
// start-up, and the log context of a session's diagnostic line, formatted when the line is
// written.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "network/client_listener/listener_endpoints.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "rt/sync.hpp"
#include "state/session_registry/session_capacity.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::registered_login_runtime {

// One diagnostic line through `sink` when one is given, else on standard error (the line and its
// line feed in one write).
void write_line_or_stderr(const std::function<void(std::string_view)>& sink, std::string_view line);

// The listener status of the stored settings; none when they cannot be loaded. Blocking.
std::optional<open_nap_listener::ListenerIpv6Status> load_listener_status(const db::MainDatabase& database);

// The same as a closure that owns its database handle, for the start-up to run once on the
// blocking pool.
std::function<std::optional<open_nap_listener::ListenerIpv6Status>()> load_listener_status_task(
    db::MainDatabase database);

// The current maximum number of online users; all bits set (no limit) without a capacity cell.
std::uint64_t read_user_capacity(const session_registry::SessionCapacity* capacity);

// One switch of the settings stored in the database, read fresh; false without a database, when
// no settings are stored or when they cannot be read. Writes nothing. Blocking: the command that
// consults it runs it on the blocking pool, and names the switch it means.
bool read_stored_settings_flag(const db::MainDatabase* database, bool open_nap_settings::OpenNapSettings::*flag);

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

// A small system file (such as /proc/net/if_inet6) read whole as text: the text; none when the
// file does not exist; "error_id=read-failed path=<path> error=<error>" for any other failure.
// Blocking.
using OptionalFileText = std::expected<std::optional<std::string>, std::string>;
OptionalFileText read_optional_system_file(const std::string& path);

// What the metrics worker has sampled of this process.
class ProcessMemorySamples {
 public:
  virtual ~ProcessMemorySamples() = default;
  // The memory figure of the last sample; none while the worker is not running or has not
  // sampled yet.
  virtual std::optional<std::uint64_t> last_memory_sample() const = 0;
};

// The memory figure of this process in bytes (resident set): the metrics worker's last sample
// when there is one, else measured now from /proc/self/statm; 0 when it cannot be measured.
// Reads a small system file when measuring.
std::uint64_t process_memory_figure(const ProcessMemorySamples* samples);

// The value under its lock, read even when the lock is poisoned (which it stays).
std::uint64_t read_guarded_value(const rt::Mutex<std::uint64_t>& value);

}  // namespace korvane::registered_login_runtime
