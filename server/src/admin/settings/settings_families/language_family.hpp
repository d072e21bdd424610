#pragma once
// The protocol-language family: GET and PUT of the language file whose protocol texts the server
// sends (empty: the built-in texts), and GET of the template a translator starts a language file
// from. A saved name is installed in the running server through the ProtocolLanguageInstaller
// the router carries.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/http/router.hpp"
#include "admin/settings/settings_families/settings_frame.hpp"
#include "base/json/record.hpp"

namespace korvane::admin_settings_families {

inline constexpr std::string_view kRouteProtocolLanguage = "/api/v1/admin/settings/protocol-language";
inline constexpr std::string_view kRouteProtocolLanguageTemplate = "/api/v1/admin/settings/protocol-language/template";
// The language files the languages folder holds, which the console offers for the name.
inline constexpr std::string_view kRouteProtocolLanguageFiles = "/api/v1/admin/settings/protocol-language/files";
inline constexpr FamilyIds kProtocolLanguageIds{"protocol_language_unavailable", "invalid_protocol_language_name",
                                                RefusalForm::community};

// The PUT body: `name` required; other keys skipped.
struct ProtocolLanguageDocument {
  std::string name;
};
const json::RecordSpec& record_spec(const ProtocolLanguageDocument*);

// The running server's protocol texts: loads the named language file (empty: the built-in
// texts), and lists the names of the language files there are. Blocking; run on the blocking pool.
struct ProtocolLanguageInstaller {
  std::function<void(std::string_view name)> install;
  std::function<std::vector<std::string>()> files;
};

// The name trimmed of ASCII white space: empty, or 1 to 64 ASCII letters, digits, "-" and "_";
// none otherwise.
std::optional<std::string> accepted_protocol_language_name(std::string_view name);

// {"revision":R,"name":"<name>"}.
admin_http::AdminResponse protocol_language_reply(const open_nap_settings::LoadedOpenNapSettings& loaded);

// The template document: suggestedFileName, directory, template (header in the process locale).
std::string protocol_language_template_document();

// {"files":[names]}.
std::string protocol_language_files_document(const std::vector<std::string>& names);

// The four routes, added to the family router.
void add_protocol_language_family(admin_http::Router& router);

}  // namespace korvane::admin_settings_families
