#pragma once
// The server name and the name users are shown for it as saved last, read from the settings
// record each save replaces: a name saved while the server runs reaches the next login answer
// and message of the day without a restart.

#include <string>

#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap {

struct ServerNames {
  std::string server_name;
  std::string shown_name;  // the display name, else the server name
};

inline ServerNames current_server_names(const SessionRuntimeContext& context) {
  const open_nap_settings::SavedServerName saved = saved_server_name(context);
  return ServerNames{saved.name(), saved.shown()};
}

}  // namespace korvane::runtime_bootstrap
