#include "app/process/serve_services/startup_browser.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "app/process/child_process.hpp"
#include "app/process/os_text.hpp"
#include "network/client_listener/endpoint_text.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kXdgOpen = "xdg-open";

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<void, std::string> open_with_xdg_open(const std::string& url) {
  const std::vector<std::string> argv{std::string(kXdgOpen), url};
  auto pid = start_child_process(argv);
  if (!pid) return std::unexpected(os_error_text(pid.error()));
  try {
    std::thread(reap, *pid).detach();
  } catch (const std::system_error&) {
    // Left unreaped: a zombie until this process ends, nothing worse.
  }
  return {};
}

std::string startup_browser_url(const SocketAddress& admin_address) {
  bans::IpAddress address{admin_address.ipv6 ? bans::IpAddress::Family::V6
                                                    : bans::IpAddress::Family::V4,
                                 admin_address.address};
  const bool unspecified = std::all_of(address.bytes.begin(), address.bytes.end(), [](std::uint8_t b) { return b == 0; });
  if (unspecified && admin_address.ipv6) {
    address.bytes[15] = 1;
  } else if (unspecified) {
    address.bytes[0] = 127;
    address.bytes[3] = 1;
  }
  return "http://" + open_nap_listener::format_socket_address(address, admin_address.port, admin_address.scope_id) +
         "/";
}

bool open_startup_browser(BrowserOpener& opener, bool enabled, const SocketAddress& admin_address) {
  if (!enabled) return false;
  if (auto opened = opener.open(startup_browser_url(admin_address)); !opened) {
    write_stderr_line(std::string(kStartupBrowserDegradedPrefix) + opened.error());
    return false;
  }
  return true;
}

}  // namespace korvane::lib
