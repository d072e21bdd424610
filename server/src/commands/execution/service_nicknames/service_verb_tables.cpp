// The verb tables of ChanServ and OperServ.

#include "commands/execution/service_nicknames/service_verb_tables.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace korvane::command_execution {
namespace {

struct VerbMessage {
  std::string_view verb;
  std::uint16_t message_type;
};

// A topic without text asks for it, as 410 does.
constexpr auto kChanServVerbs = std::to_array<VerbMessage>({
    {"op", 10204},     {"deop", 10205},     {"ban", 422},    {"unban", 423},  {"banlist", 420},
    {"banclear", 424}, {"kick", 829},       {"clear", 820},  {"drop", 10207}, {"topic", 410},
    {"mode", 10209},   {"limit", 826},      {"voice", 10211}, {"unvoice", 10212}, {"level", 823},
    {"wallop", 10208}, {"invite", 10210},
});

constexpr auto kOperServChannelVerbs = std::to_array<VerbMessage>({
    {"op", 10204},       {"deop", 10205},     {"kick", 829},      {"cban", 422},      {"cunban", 423},
    {"cbanlist", 420},   {"cbanclear", 424},  {"chanlevel", 823}, {"chanlimit", 826}, {"clearchan", 820},
});

constexpr auto kOperServVerbs = std::to_array<VerbMessage>({
    {"um", 10203},       {"usermode", 10203},  {"nuke", 611},        {"links", 10112},     {"cloak", 652},
    {"cycle", 822},      {"block", 8105},      {"stats", 10115},     {"muzzle", 622},      {"whowas", 10121},
    {"config", 810},     {"connect", 10100},   {"restart", 8104},    {"unblock", 8106},    {"unmuzzle", 623},
    {"reconfig", 800},   {"redirect", 821},    {"register", 10200},  {"blocklist", 8107},  {"disconnect", 10101},
    {"killserver", 10110}, {"removeserver", 10111},
});

std::optional<std::uint16_t> message_of(std::span<const VerbMessage> table, std::string_view verb) {
  const auto found = std::ranges::find(table, verb, &VerbMessage::verb);
  if (found == table.end()) return std::nullopt;
  return found->message_type;
}

}  // namespace

std::optional<std::uint16_t> chanserv_verb_message(std::string_view verb) { return message_of(kChanServVerbs, verb); }

std::optional<std::uint16_t> operserv_channel_verb_message(std::string_view verb) {
  return message_of(kOperServChannelVerbs, verb);
}

std::optional<std::uint16_t> operserv_verb_message(std::string_view verb) { return message_of(kOperServVerbs, verb); }

}  // namespace korvane::command_execution
