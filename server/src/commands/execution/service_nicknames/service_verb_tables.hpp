#pragma once
// The verb tables of the service nicknames: the client message each ChanServ and OperServ verb
// stands for. A lookup takes the verb already lower-cased and compares it byte for byte; none
// for a verb the table does not hold. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::command_execution {

// ChanServ's channel verbs ("op" is 10204, "topic" 410, ...).
std::optional<std::uint16_t> chanserv_verb_message(std::string_view verb);
// OperServ's channel verbs ("cban" is 422, "chanlevel" 823, ...), tried before its other verbs.
std::optional<std::uint16_t> operserv_channel_verb_message(std::string_view verb);
// OperServ's operator and server verbs ("nuke" is 611, "stats" 10115, ...).
std::optional<std::uint16_t> operserv_verb_message(std::string_view verb);

}  // namespace korvane::command_execution
