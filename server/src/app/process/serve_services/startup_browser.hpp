#pragma once
// Opening the admin console in a browser when serve starts, when the operator chose so. The
// serve sequence calls open_startup_browser once the admin server is bound.

#include <expected>
#include <string>
#include <string_view>

#include "app/process/commands/serve_arguments.hpp"

namespace korvane::lib {

inline constexpr std::string_view kStartupBrowserDegradedPrefix = "KORVANE_STARTUP_BROWSER_DEGRADED error=";

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Opens the URL; the error text when that cannot be started.
  [[nodiscard]] virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// Starts "xdg-open" with the URL as its one argument (found in PATH, no shell; standard error
// from stderr_for_child) and does not wait for it; a detached thread reaps it. The text of the
// operating-system error when it cannot be started.
[[nodiscard]] std::expected<void, std::string> open_with_xdg_open(const std::string& url);

// The server's opener, through open_with_xdg_open.
class XdgOpenBrowser final : public BrowserOpener {
 public:
  [[nodiscard]] std::expected<void, std::string> open(const std::string& url) override { return open_with_xdg_open(url); }
};

// "http://" + the address + "/", where 0.0.0.0 becomes 127.0.0.1 and :: becomes ::1 (the port
// kept); IPv6 in square brackets, with "%" and the scope id when it has one.
std::string startup_browser_url(const SocketAddress& admin_address);

// Nothing (false) when `enabled` is false; otherwise opens the console's URL, writing
// "KORVANE_STARTUP_BROWSER_DEGRADED error=<text>" and answering false when that fails.
bool open_startup_browser(BrowserOpener& opener, bool enabled, const SocketAddress& admin_address);

}  // namespace korvane::lib
