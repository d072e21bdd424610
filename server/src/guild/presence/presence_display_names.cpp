#include <string>
#include <string_view>

#include "ascii_case.hpp"
#include "guild/presence/guild_presence_directory.hpp"
#include "name_key.hpp"

namespace korvane::guild {

std::string qualify_guild_nick(std::string_view nick, std::string_view suffix) {
  std::string name;
  name.reserve(nick.size() + suffix.size() + 2);
  name.append(nick).append("(").append(suffix).append(")");
  return name;
}

// For an ASCII nick the keys at hand are joined: the fold works one character at a time and the
// brackets fold to themselves. Other nicks are folded whole, so that bytes that are not
// well-formed UTF-8 fold exactly as in the qualified name.
std::string qualified_guild_nick_key(std::string_view nick, std::string_view nick_key, std::string_view suffix,
                                     std::string_view suffix_key) {
  if (!encoding::is_ascii(nick)) return encoding::lowercase_chars(qualify_guild_nick(nick, suffix));
  std::string key;
  key.reserve(nick_key.size() + suffix_key.size() + 2);
  key.append(nick_key).append("(").append(suffix_key).append(")");
  return key;
}

}  // namespace korvane::guild
