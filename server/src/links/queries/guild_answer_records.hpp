#pragma once
// The guild's search results and browse entries against this server's own 201 and 212 texts:
// the fields a guild peer carries read out of a local result or entry (UTF-8), and the texts a
// local user is shown of a peer's answer. A text that does not hold the fields the guild wire
// needs (a quoted file name without quotes or control bytes inside, five file fields, and for a
// result the nick, a decimal address and a non-empty rest) gives none.

#include <optional>
#include <string>
#include <string_view>

#include "links/queries/guild_query_relays.hpp"

namespace korvane::link_queries {

// "<"file"> <five fields> <nick> <address> <rest>", a 201 payload.
std::optional<GuildResultFields> guild_result_from_payload(std::string_view payload);
// "<nick> <"file"> <five fields>", a 212 payload.
std::optional<GuildEntryFields> guild_entry_from_payload(std::string_view payload);

// The 201 text of a peer's search result: the file, its fields, the sharer under the name this
// server shows it (its nick when there is none), the address (0 when the user may not see it)
// and the rest.
std::string format_guild_search_result(const GuildShareAnswer& answer, bool show_addresses);
// The 212 text of a peer's browse entry under the nick the requester typed.
std::string format_guild_browse_entry(std::string_view browsed_nick, const GuildShareAnswer& entry);

}  // namespace korvane::link_queries
