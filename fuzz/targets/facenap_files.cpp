// The readers of a FaceNap installation's files, which take whatever bytes a hostile folder
// holds: none may crash, and what each returns keeps its own order and uniqueness rules.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/file_readers/bans_file.hpp"
#include "app/import/facenap/file_readers/channels_file.hpp"
#include "app/import/facenap/file_readers/config_file.hpp"
#include "app/import/facenap/facenap_fields.hpp"
#include "app/import/facenap/file_readers/motd_file.hpp"
#include "app/import/facenap/file_readers/servers_file.hpp"
#include "app/import/facenap/file_readers/users_file.hpp"
#include "ascii_case.hpp"
#include "fuzz_target.hpp"
#include "name_key.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(facenap_users) {
  const auto file = facenap::parse_facenap_users(as_text(data, size));
  if (!file) return 0;
  std::uint64_t last = 0;
  for (const auto& issue : file->issues) {
    require(issue.line > last);  // at most one issue a line, in file order
    last = issue.line;
  }
  std::set<std::string> keys;
  for (const auto& user : file->users) {
    require(user.level <= 4);
    require(keys.insert(encoding::lowercase_chars(file->name_of(user))).second);  // one user a name key
    if (const auto password = file->password_of(user)) require(facenap::is_slavanap_password_form(*password));
  }
  return 0;
}

// The field splitter of the users and channels files: a line without a quote and without a byte
// below 0x20 splits exactly at its spaces, whichever way the splitter takes it.
KORVANE_FUZZ_TARGET(facenap_fields) {
  const std::string_view line = as_text(data, size);
  const auto fields = facenap::split_facenap_fields(line);
  for (const char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"') return 0;
  }
  std::vector<std::string_view> at_spaces;
  for (std::size_t start = 0; start < line.size();) {
    const std::size_t space = std::min(line.find(' ', start), line.size());
    if (space > start) at_spaces.push_back(line.substr(start, space - start));
    start = space + 1;
  }
  require(fields == at_spaces);
  return 0;
}

KORVANE_FUZZ_TARGET(facenap_bans) {
  const auto file = facenap::parse_facenap_bans(as_text(data, size), 1000);
  if (!file) return 0;
  std::set<std::pair<std::string, std::string>> patterns;
  for (const auto& ban : file->bans) {
    require(!(ban.name == "*" && ban.address == "*"));
    require(patterns.emplace(ban.name, ban.address).second);
    require(ban.expires_at == 0 || ban.expires_at >= 1000);
  }
  return 0;
}

KORVANE_FUZZ_TARGET(facenap_servers) {
  const auto servers = facenap::parse_facenap_servers(as_text(data, size));
  if (!servers) return 0;
  std::set<std::string> hosts;
  for (const auto& server : *servers) {
    require(server.port != 0);
    require(hosts.insert(server.host).second);
  }
  return 0;
}

// The input cut at its first NUL: the channels file, then one channel message file.
KORVANE_FUZZ_TARGET(facenap_channels) {
  const std::string_view text = as_text(data, size);
  const std::size_t cut = text.find('\0');
  std::map<std::string, std::string> messages;
  if (cut != std::string_view::npos) messages.emplace("chmotd.a", std::string(text.substr(cut + 1)));
  const auto file = facenap::parse_facenap_channels(text.substr(0, cut), messages);
  if (!file) return 0;
  std::set<std::string> names;
  for (const auto& channel : file->channels) {
    require(!channel.name.empty() && channel.name.size() <= 32);
    require(names.insert(encoding::ascii_lowercase(channel.name)).second);
  }
  return 0;
}

KORVANE_FUZZ_TARGET(facenap_motd) {
  const auto text = facenap::parse_facenap_motd(as_text(data, size));
  if (text && !text->empty()) require(text->back() == '\n');
  return 0;
}

KORVANE_FUZZ_TARGET(facenap_config) {
  const auto config = facenap::parse_facenap_config(as_text(data, size));
  if (!config) return 0;
  std::set<std::string> sections;
  std::uint64_t last = 0;
  for (const auto& section : config->sections) {
    require(sections.insert(encoding::ascii_lowercase(section.name)).second);
    std::set<std::string> keys;
    for (const auto& entry : section.entries) {
      require(!entry.key.empty() && entry.line > last);
      require(keys.insert(encoding::ascii_lowercase(entry.key)).second);
      last = entry.line;
    }
  }
  return 0;
}

}  // namespace korvane::fuzz
