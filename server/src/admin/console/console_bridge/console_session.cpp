#include "admin/console/console_bridge/console_session.hpp"

#include <utility>

#include "admin/console/console_bridge/console_kept_messages.hpp"
#include "admin/console/console_frames/console_frames.hpp"
#include "base/json/value_tree.hpp"
#include "name_key.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "state/session_registry/session_registry.hpp"
#include "storage/db/random_uuid.hpp"

namespace korvane::console_bridge {

using session_registry::SessionRegistryError;

rt::Awaitable<std::expected<std::shared_ptr<ConsoleSession>, SessionRegistryError>> open_console_session(
    std::shared_ptr<session_registry::SessionRegistry> registry, std::string name, std::uint8_t link_speed, bool utf8,
    ConsoleChat chat, std::optional<db::MainDatabase> database) {
  using Opened = std::expected<std::shared_ptr<ConsoleSession>, SessionRegistryError>;
  const std::string key = encoding::lowercase_chars(name);
  session_registry::SessionId id;
  if (auto fresh = db::random_uuid_v4()) id.bytes = *fresh;
  auto reserving = [registry, key, id] { return registry->reserve_console_session(key, id); };
  auto reserved = co_await rt::run_in_place(std::move(reserving));
  if (!reserved) co_return Opened(std::unexpected(reserved.error()));
  const session_registry::SessionHandle handle = *reserved;

  auto channel = session_registry::create_console_egress();
  session_registry::CommittedIdentity identity;
  identity.name_key = key;
  identity.display_name = name;
  identity.level = session_registry::kLevelConsole;
  identity.secondary_text = std::string(kConsoleSoftware);
  identity.link_speed = link_speed;
  identity.utf8_text = utf8;
  identity.transfer_totals_observed = true;  // the console has no account and no transfers
  auto committing = [registry, handle, egress = channel.egress, identity = std::move(identity)]() mutable {
    return registry->commit_console_session(handle, std::move(egress), std::move(identity), std::nullopt);
  };
  auto committed = co_await rt::run_in_place(std::move(committing));
  if (!committed) {
    // The reservation goes with the queue; what the registry answers then changes nothing.
    (void)registry->unregister_session(handle, false);
    co_return Opened(std::unexpected(committed.error()));
  }

  ConsoleSnapshot snapshot{name, link_speed, utf8, handle, channel.egress, {}, database};
  auto where = co_await rt::current_executor;
  auto task =
      rt::spawn(where, run_console_session(std::move(channel.receiver), chat, utf8, std::move(name), database));
  co_return Opened(std::make_shared<ConsoleSession>(std::move(snapshot), std::move(chat), std::move(task)));
}

rt::Awaitable<void> run_console_session(session_registry::EgressReceiver receiver, ConsoleChat chat, bool utf8,
                                        std::string name, std::optional<db::MainDatabase> database) {
  const std::string own_key = encoding::lowercase_chars(name);
  while (true) {
    auto next = co_await receiver.take();
    if (!next) co_return;
    // Every message that carries frames shows them; what else it asks (a close, a settle or
    // probe answer) never ends the console user's session.
    for (const auto& item : next->frames) {
      const auto frames = split_console_frames(item.view());
      for (std::size_t at = 0; at < frames.size(); ++at) {
        auto message = decode_console_frame(frames[at], utf8);
        if (!message || !chat) continue;
        // A notice's record, when it has one, follows it in the same buffer.
        if (message->kind == ConsoleMessageKind::Notice && at + 1 < frames.size() &&
            console_frame_type(frames[at + 1]) == channel_notifications::kConsoleNoticeRecordType) {
          const std::string_view record = frames[++at].substr(kConsoleFrameHeader);
          // Written into the pages' JSON as it is: only a JSON object is kept.
          if (const auto parsed = json::parse_to_value(record); parsed && parsed->is_object()) {
            message->record = std::string(record);
          }
        }
        const bool own = !message->channel.empty() && encoding::lowercase_chars(message->sender) == own_key;
        console_chat::StoredLine stored;
        if (message->kind == ConsoleMessageKind::Private && message->channel.empty() && message->recipient.empty()) {
          auto keeping = keep_console_message(database, *message, chat->now());
          stored = co_await std::move(keeping);
        }
        chat->record(std::move(*message), own, stored);
      }
    }
  }
}

rt::Awaitable<std::optional<console_chat::ConsoleChatHistory::Following>> follow_console_chat(
    ConsoleSessionSlot& slot) {
  auto guard = co_await slot.lock();
  if (!*guard || !(*guard)->chat()) co_return std::nullopt;
  co_return (*guard)->chat()->follow();
}

rt::Awaitable<std::optional<ConsoleSnapshot>> snapshot_console_session(ConsoleSessionSlot& slot) {
  auto guard = co_await slot.lock();
  if (!*guard) co_return std::nullopt;
  co_return (*guard)->snapshot();
}

rt::Awaitable<std::optional<rt::broadcast::Receiver<ConsoleChannelMessage>>> subscribe_console_messages(
    ConsoleSessionSlot& slot) {
  auto guard = co_await slot.lock();
  if (!*guard) co_return std::nullopt;
  const ConsoleChannelView view = (*guard)->view();
  if (!view) co_return std::nullopt;
  co_return view->subscribe();
}

rt::Awaitable<std::expected<void, SessionRegistryError>> replace_console_session(
    ConsoleSessionSlot& slot, std::shared_ptr<session_registry::SessionRegistry> registry, std::string name,
    std::uint8_t link_speed) {
  using Replaced = std::expected<void, SessionRegistryError>;
  auto guard = co_await slot.lock();
  std::shared_ptr<ConsoleSession> old = *guard;
  ConsoleChat chat = old && old->chat() ? old->chat()
                                        : std::make_shared<console_chat::ConsoleChatHistory>(
                                              channel_notifications::new_console_channel_view());
  std::optional<db::MainDatabase> database = old ? old->snapshot().database : std::nullopt;
  auto opening = open_console_session(registry, std::move(name), link_speed, false, std::move(chat), std::move(database));
  auto opened = co_await std::move(opening);
  if (!opened) co_return Replaced(std::unexpected(opened.error()));
  *guard = std::move(*opened);
  if (old) {
    // The new session is in place; what the registry answers for the old one changes nothing.
    // Its end is a logout like any other, so the linked servers and the old name's watchers learn
    // that the old name is gone, as the new session's login told them of the new one.
    (void)registry->unregister_session(old->snapshot().handle, true);
    old->stop_task();
  }
  co_return Replaced{};
}

rt::Awaitable<std::expected<void, SessionRegistryError>> set_console_speed(ConsoleSessionSlot& slot,
                                                                           session_registry::SessionRegistry& registry,
                                                                           std::uint8_t link_speed) {
  using Changed = std::expected<void, SessionRegistryError>;
  auto guard = co_await slot.lock();
  if (!*guard) co_return Changed(std::unexpected(SessionRegistryError::ReservationNotFound));
  // Through the lifecycle queue, as a client's own speed change: the change is published to the
  // linked servers in its place among the console user's other changes.
  auto queued = registry.change_speed_with_lifecycle(std::nullopt, (*guard)->snapshot().handle, link_speed);
  if (!queued) co_return Changed(std::unexpected(queued.error()));
  auto completion = queued->recv();
  auto done = co_await std::move(completion);
  if (!done) co_return Changed(std::unexpected(SessionRegistryError::LifecycleBackpressure));
  if (!*done) co_return Changed(std::unexpected(done->error()));
  if ((*done)->kind == session_registry::SpeedChange::Kind::NotFound) {
    co_return Changed(std::unexpected(SessionRegistryError::ReservationNotFound));
  }
  (*guard)->set_link_speed(link_speed);
  co_return Changed{};
}

}  // namespace korvane::console_bridge
