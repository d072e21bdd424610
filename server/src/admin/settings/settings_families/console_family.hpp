#pragma once
// The console family's PUT (/api/v1/admin/settings/console): the console user's name and link
// speed saved through the settings frame with If-Match, then carried over to the running console
// user. A new name re-registers the console user under it (the new session first, then the old
// one goes; open event streams keep running); a new speed alone changes the live registry entry
// in place, so the console keeps its channels. A name that is online or reserved in the registry
// (other than the console's own), or that a user of a linked server holds, is refused before
// anything is saved.

#include <memory>

#include "admin/console/console_bridge/console_command.hpp"
#include "admin/console/console_bridge/console_session.hpp"
#include "admin/listener/http/admin_exchange.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::admin_settings_families {

struct ConsoleFamilyHandles {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<console_bridge::ConsoleSessionSlot> session;
  console_bridge::ConsoleLine write_line;  // diagnostic lines; standard error when empty
  // The users of the linked servers (their console users among them); none without links.
  std::shared_ptr<const remote_user_directory::RemoteUserDirectory> remote_users;
};

// 401 without an administrator; the reader's refusal; 428 "if_match_required"; 503
// "console_settings_unavailable" (load or save); 412 "revision_conflict"; 400
// "console_username_in_use"; 400 "invalid_console_settings" (a name the user-name rules refuse,
// a speed above 10, or the save's validation). Then the live change, whose failure is written as
// "KORVANE_CONSOLE_DEGRADED error_id=console-rename-not-registered" (or
// "console-speed-not-registered") and leaves the saved settings; 200 with revision,
// consoleUsername and consoleSpeed.
admin_http::AdminService console_settings_put_service(std::shared_ptr<const ConsoleFamilyHandles> handles);

}  // namespace korvane::admin_settings_families
