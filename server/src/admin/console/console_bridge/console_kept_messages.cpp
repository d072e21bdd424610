#include "admin/console/console_bridge/console_kept_messages.hpp"

#include <iostream>
#include <string>
#include <utility>

#include "rt/runtime/blocking.hpp"
#include "storage/offline_messages/offline_message_store.hpp"

namespace korvane::console_bridge {
namespace {

void write_degraded(std::string_view step, const msgserv_store::OfflineMessageStoreError& error) {
  std::cerr << ("KORVANE_CONSOLE_MESSAGES_DEGRADED " + std::string(step) + " error=" + error.message() + "\n");
}

}  // namespace

rt::Awaitable<console_chat::StoredLine> keep_console_message(std::optional<db::MainDatabase> database,
                                                             const console_chat::ConsoleChannelMessage& message,
                                                             std::int64_t time_ms) {
  console_chat::StoredLine stored{0, time_ms, false};
  if (!database) co_return stored;
  auto job = [database = std::move(*database), sender = message.sender, text = message.text, time_ms] {
    return msgserv_store::keep_console_message(database, sender, text, time_ms, kConsoleMessagesKept);
  };
  auto kept = co_await rt::run_blocking(std::move(job));
  if (!kept) {
    write_degraded("keep", kept.error());
    co_return stored;
  }
  stored.id = *kept;
  co_return stored;
}

rt::Awaitable<void> restore_console_messages(std::optional<db::MainDatabase> database,
                                             console_chat::ConsoleChatHistory& chat) {
  if (!database) co_return;
  auto job = [database = std::move(*database)] {
    return msgserv_store::list_console_messages(database, kConsoleMessagesKept);
  };
  auto listed = co_await rt::run_blocking(std::move(job));
  if (!listed) {
    write_degraded("restore", listed.error());
    co_return;
  }
  for (auto& row : *listed) {
    console_chat::ConsoleChannelMessage message;
    message.kind = console_chat::ConsoleMessageKind::Private;
    message.sender = std::move(row.sender);
    message.text = std::move(row.body);
    chat.record(std::move(message), false, console_chat::StoredLine{row.id, row.time_ms, true});
  }
}

rt::Awaitable<void> release_console_messages(std::optional<db::MainDatabase> database,
                                             std::optional<console_chat::StoredRelease> release) {
  if (!database || !release) co_return;
  auto job = [database = std::move(*database), release = std::move(*release)] {
    return msgserv_store::release_console_messages(database, release.sender, release.up_to_id);
  };
  auto released = co_await rt::run_blocking(std::move(job));
  if (!released) write_degraded("release", released.error());
}

}  // namespace korvane::console_bridge
