#pragma once
// The console user's session: a real entry in the session registry (level Console, no address,
// no connection) whose egress queue a task of its own reads, turning every frame the console
// user receives into a console channel message kept in the console's chat history and published
// on the console channel view. One per server, opened at start-up; the console routes hold it
// behind the runtime context's async mutex and copy a snapshot out of it before they act.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "admin/console/console_chat/console_chat_history.hpp"
#include "rt/sync/async_mutex.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/broadcast.hpp"
#include "rt/tasks/task.hpp"
#include "state/channels/notices/console_channel_view.hpp"
#include "storage/db/main_database.hpp"
#include "state/session_registry/registry_error.hpp"
#include "state/session_registry/session_id.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::session_registry {
class SessionRegistry;
}

namespace korvane::console_bridge {

using channel_notifications::ConsoleChannelMessage;
using channel_notifications::ConsoleChannelView;
using ConsoleChat = std::shared_ptr<console_chat::ConsoleChatHistory>;

inline constexpr std::string_view kConsoleSoftware = "Console";

// What a console request copies out of the session while it holds the mutex.
struct ConsoleSnapshot {
  std::string display_name;
  std::uint8_t link_speed = 0;
  bool utf8 = false;
  session_registry::SessionHandle handle;
  session_registry::UserEgress egress;
  ConsoleChat chat;  // the console's kept conversations
  // Where its received private messages wait until read; none keeps them in memory only.
  std::optional<db::MainDatabase> database;
};

class ConsoleSession {
 public:
  ConsoleSession(ConsoleSnapshot snapshot, ConsoleChat chat, rt::JoinHandle<void> task)
      : snapshot_(std::move(snapshot)), task_(std::move(task)) {
    snapshot_.chat = std::move(chat);
  }
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  const ConsoleSnapshot& snapshot() const { return snapshot_; }
  // The conversations kept for the console, and the view they are published on (every open
  // stream follows it); both outlive a rename.
  const ConsoleChat& chat() const { return snapshot_.chat; }
  ConsoleChannelView view() const { return snapshot_.chat ? snapshot_.chat->view() : ConsoleChannelView{}; }
  // The link speed the registry entry was changed to in place.
  void set_link_speed(std::uint8_t speed) { snapshot_.link_speed = speed; }
  // Stops the task that reads the egress queue (a replaced session's end).
  void stop_task() const { task_.abort(); }

 private:
  ConsoleSnapshot snapshot_;
  rt::JoinHandle<void> task_;
};

using ConsoleSessionSlot = rt::AsyncMutex<std::shared_ptr<ConsoleSession>>;

// Reserves the folded name in the registry, commits the console entry (level Console, client
// software "Console", the link speed, the text flag) with a fresh 64-message egress queue and
// starts the task that reads it into `chat`, keeping received private messages in `database`.
// A reservation or commit error is given back unchanged; nothing stays registered and no task
// runs then.
rt::Awaitable<std::expected<std::shared_ptr<ConsoleSession>, session_registry::SessionRegistryError>>
open_console_session(std::shared_ptr<session_registry::SessionRegistry> registry, std::string name,
                     std::uint8_t link_speed, bool utf8, ConsoleChat chat,
                     std::optional<db::MainDatabase> database = std::nullopt);

// The session task's loop: each frame-carrying message's frames, in order, decoded, kept and
// published (a channel line said under `name` as the console user's own; a notice with the
// record that follows it in its buffer; a private message from another user stored in
// `database` first, so that a line a page can read is always in the data root); every other
// message ignored. Ends when the queue closes.
rt::Awaitable<void> run_console_session(session_registry::EgressReceiver receiver, ConsoleChat chat, bool utf8,
                                        std::string name, std::optional<db::MainDatabase> database = std::nullopt);

// The conversations kept now with a subscription to what is kept after them, taken under the
// mutex; none while no session is held.
rt::Awaitable<std::optional<console_chat::ConsoleChatHistory::Following>> follow_console_chat(
    ConsoleSessionSlot& slot);

// The snapshot of the current session; none while no session is held.
rt::Awaitable<std::optional<ConsoleSnapshot>> snapshot_console_session(ConsoleSessionSlot& slot);

// A new subscription to the view of the current session, taken under the mutex; none while no
// session is held.
rt::Awaitable<std::optional<rt::broadcast::Receiver<ConsoleChannelMessage>>> subscribe_console_messages(
    ConsoleSessionSlot& slot);

// The console user under a new name, while it keeps running: under the mutex, a session under
// `name` is opened over the held session's history and view (so the conversations stay and open
// event streams go on), swapped in, and
// only then is the old one unregistered (a logout of the old name, which the registry reports
// like any other, after the new name's login) and its task stopped. The new session starts in no
// channel. The registry's error when the name cannot be registered (it is online, say): the old
// session stays as it was.
rt::Awaitable<std::expected<void, session_registry::SessionRegistryError>> replace_console_session(
    ConsoleSessionSlot& slot, std::shared_ptr<session_registry::SessionRegistry> registry, std::string name,
    std::uint8_t link_speed);

// The link speed of the held session's registry entry, changed in place (through the registry's
// lifecycle queue, which publishes it to the linked servers): its channels, egress queue and
// streams stay. ReservationNotFound while no session is held or the registry no longer has it;
// LifecycleBackpressure when the queue is full or its consumer gone.
rt::Awaitable<std::expected<void, session_registry::SessionRegistryError>> set_console_speed(
    ConsoleSessionSlot& slot, session_registry::SessionRegistry& registry, std::uint8_t link_speed);

}  // namespace korvane::console_bridge
