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
  ServerNames names;
  if (const auto settings = current_settings(context)) {
    names.server_name = settings->server_fqdn;
    names.shown_name = settings->display_name;
  }
  if (names.server_name.empty() && context.server_name) names.server_name = *context.server_name;
  if (names.shown_name.empty() && !current_settings(context) && context.display_name) {
    names.shown_name = *context.display_name;
  }
  if (names.shown_name.empty()) names.shown_name = names.server_name;
  return names;
}

}  // namespace korvane::runtime_bootstrap
