#include "commands/linked/linked_ban_records.hpp"

namespace korvane::linked_commands {

// Not applied here yet.
rt::Awaitable<void> apply_linked_ban_record(const LinkedCommandContext&, std::uint16_t, std::string) { co_return; }

}  // namespace korvane::linked_commands
