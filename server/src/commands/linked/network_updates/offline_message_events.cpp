#include "commands/linked/network_updates/offline_message_events.hpp"

#include <ctime>
#include <functional>
#include <optional>
#include <utility>

#include "arguments.hpp"
#include "commands/offline_messages/offline_messages.hpp"
#include "links/events/broadcast_sender.hpp"
#include "rt/runtime/blocking.hpp"
#include "storage/offline_messages/offline_message_store.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

// The i-th argument (from 0), and the text from argument n to the end.
struct OfflineArguments {
  std::string text;
  protocol::ArgumentSpans spans;

  std::size_t count() const { return spans.size(); }
  std::string_view at(std::size_t i) const {
    return std::string_view(text).substr(spans[i].start, spans[i].size());
  }
  std::string_view rest_from(std::size_t n) const {
    const auto span = protocol::find_argument_span(text, n);
    return span ? std::string_view(text).substr(span->start, span->size()) : std::string_view{};
  }
};

void write_msgserv_line(const LinkedCommandContext& context, std::string_view what) {
  write_link_line(context, std::string("KORVANE_MSGSERV_DEGRADED ") + std::string(what) + "\n");
}

// One store step on the blocking pool; false when it failed.
rt::Awaitable<bool> run_store_step(std::function<bool()> step) {
  co_return co_await rt::run_blocking(std::move(step));
}

// Whether the event may be taken as the sender's. A sender this link session reports for the
// event's server is heard, and one the directory knows otherwise (another server, another session,
// another spelling) closes the link. A sender nobody reports is heard too: at its server a user's
// login and logout are announced by one task and its offline-message writes and deletes by the
// command that made them, so a write stored just before a logout arrives after the user's
// removal, and the delete of a message read at login can arrive before the user's record. Its
// server vouches for the name as it would by announcing the user first, and refusing it would
// lose the change for every server behind this one. A removal of one message is heard from any
// server: a link that forms passes on the removals made while a server was cut off, from the
// server that kept them, whoever reports the user by then; it only takes away a message its
// owner has read.
//
// A peer of another kind hears such a change only from a user its link reported for the event's
// server, and closes the link on any other: a change from a sender this link session does not
// report so goes on to the peers of this build only.
enum class SenderHeard : std::uint8_t { Refused, Reported, Vouched };

SenderHeard hear_sender(const remote_user_directory::RemoteUserDirectory* directory, std::string_view sender,
                        const LinkEvent& event) {
  if (!directory) return SenderHeard::Refused;
  auto found = directory->find_remote_user(sender);
  if (!found) return SenderHeard::Refused;
  if (*found && link_events::reported_by(**found, sender, event)) return SenderHeard::Reported;
  if (!*found || event.message.type == kLinkedOfflineDeleteType) return SenderHeard::Vouched;
  return SenderHeard::Refused;
}

}  // namespace

std::optional<OfflineEventSender> read_offline_event_sender(const LinkEvent& event) {
  const std::string_view payload = event.message.payload.view();
  if (payload.empty() || payload.front() == ' ') return std::nullopt;
  const std::size_t blank = payload.find(' ');
  const bool utf8 = link_events::is_utf8(event);
  std::optional<std::string> sender = protocol::decode_wire_text(payload.substr(0, blank), utf8);
  if (!sender) return std::nullopt;
  OfflineEventSender read{.sender = std::move(*sender), .arguments = {}};
  if (blank != std::string_view::npos) {
    std::optional<std::string> arguments = protocol::decode_wire_text(payload.substr(blank + 1), utf8);
    if (!arguments) return std::nullopt;
    read.arguments = std::move(*arguments);
  }
  return read;
}

rt::Awaitable<LinkEventDisposition> apply_linked_offline_message_event(const LinkedCommandContext& context,
                                                                     const LinkEvent& event) {
  std::optional<OfflineEventSender> read = read_offline_event_sender(event);
  if (!read) co_return LinkEventDisposition::CloseLink;
  const SenderHeard heard = hear_sender(context.server.remote_users.get(), read->sender, event);
  if (heard == SenderHeard::Refused) co_return LinkEventDisposition::CloseLink;
  const LinkEventDisposition applied =
      heard == SenderHeard::Reported ? LinkEventDisposition::Applied : LinkEventDisposition::AppliedForOwnKind;
  const std::uint16_t type = event.message.type;
  OfflineArguments arguments{.text = std::move(read->arguments), .spans = {}};
  arguments.spans = protocol::split_arguments(arguments.text);
  const std::string sender = std::move(read->sender);

  // A message for a user of the guild goes to the guild peer that keeps the user's mailbox, to be
  // stored there (never delivered as it comes), and is not kept here.
  if (type == kLinkedOfflineWriteType && arguments.count() >= 2 && context.server.guild_linked_offline_messages &&
      context.server.guild_linked_offline_messages(sender, arguments.at(0), arguments.rest_from(1))) {
    co_return applied;
  }
  if (!context.server.database) {
    write_msgserv_line(context, "linked-no-database");
    co_return applied;
  }
  const db::MainDatabase database = *context.server.database;
  switch (type) {
    case kLinkedOfflineClearType: {
      std::function<bool()> clear = [database, sender] {
        return msgserv_store::delete_offline_messages_for_recipient(database, sender).has_value();
      };
      if (!co_await run_store_step(std::move(clear))) write_msgserv_line(context, "linked-clear");
      break;
    }
    case kLinkedOfflineDeleteType: {
      if (arguments.count() < 4) break;
      // The arguments of the user's own delete, as its server passed them on: the stamps, the
      // message's sender, then the body. Its server stamped its copy itself, so the match takes
      // a copy of this server's stamped in another second when none has those stamps.
      std::function<bool()> remove = [database, sender, date = std::string(arguments.at(0)),
                                      time = std::string(arguments.at(1)), from = std::string(arguments.at(2)),
                                      body = std::string(arguments.rest_from(3))] {
        return msgserv_store::delete_relayed_offline_message(database, sender, date, time, from, body).has_value();
      };
      if (!co_await run_store_step(std::move(remove))) write_msgserv_line(context, "linked-delete");
      break;
    }
    case kLinkedOfflineWriteType: {
      if (arguments.count() < 2) break;
      const std::time_t now = std::time(nullptr);
      auto [date, time] = offline_messages::offline_message_stamps(now == static_cast<std::time_t>(-1) ? 0 : now);
      // A linked server's users are held to the same mailbox bound as this server's own.
      std::function<bool()> write = [database, sender, date = std::move(date), time = std::move(time),
                                     recipient = std::string(arguments.at(0)),
                                     body = std::string(arguments.rest_from(1))] {
        return msgserv_store::insert_offline_message(database, recipient, sender, date, time, body,
                                                     offline_messages::OfflineMessageLimits{}.max_unread_per_recipient)
            .has_value();
      };
      if (!co_await run_store_step(std::move(write))) write_msgserv_line(context, "linked-write");
      break;
    }
    default: break;
  }
  co_return applied;
}

}  // namespace korvane::linked_commands
