#pragma once
// The console user's received private messages in the data root: each kept before the history
// records it, read back into the history at start as unread lines, and released when a page reads
// or closes its conversation. Every store call runs on the blocking pool; a failing store writes
// one KORVANE_CONSOLE_MESSAGES_DEGRADED line on standard error and the chat goes on in memory.

#include <cstdint>
#include <optional>

#include "admin/console/console_chat/console_chat_history.hpp"
#include "rt/awaitable.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::console_bridge {

// The private messages restored at most: the history keeps no more lines in all.
inline constexpr std::uint32_t kConsoleMessagesKept = 2000;

// Keeps a private message the console user received; its stored line (id 0 when not kept: no
// database, the store full or failing).
rt::Awaitable<console_chat::StoredLine> keep_console_message(std::optional<db::MainDatabase> database,
                                                             const console_chat::ConsoleChannelMessage& message,
                                                             std::int64_t time_ms);

// Records every kept message into the history, oldest first, as unread private lines.
rt::Awaitable<void> restore_console_messages(std::optional<db::MainDatabase> database,
                                             console_chat::ConsoleChatHistory& chat);

// The messages a read or a close released are kept no longer.
rt::Awaitable<void> release_console_messages(std::optional<db::MainDatabase> database,
                                             std::optional<console_chat::StoredRelease> release);

}  // namespace korvane::console_bridge
