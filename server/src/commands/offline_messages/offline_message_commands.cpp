#include "commands/offline_messages/offline_message_commands.hpp"
#include "state/observability/process_figures/process_figures.hpp"

#include <array>
#include <cstdio>
#include <sstream>
#include <utility>

#include "arguments.hpp"
#include "messages/notice.hpp"
#include "storage/offline_messages/offline_message_store.hpp"
#include "protocol/text/catalog.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::offline_messages {
namespace {

using protocol_text::Key;
using offline_messages::OfflineReadMode;

void write_offline_line(const OfflineMessageServices& services, std::string_view line) { observability::write_line_or_stderr(services.write_line, line); }

// Every line a store job wrote into its own buffer, passed on one by one.
void forward_offline_lines(const OfflineMessageServices& services, const std::string& lines) {
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    if (end > start) write_offline_line(services, std::string_view(lines).substr(start, end - start));
    start = end + 1;
  }
}

// One notice from MsgServ with the (UTF-8) text encoded for the user; none when it cannot be.
std::optional<protocol::Bytes> msgserv_notice(const OfflineMessageServices& services, std::string_view text, bool utf8) {
  const auto encoded = protocol::encode_client_text_owned(text, utf8);
  if (!encoded) return std::nullopt;
  return protocol::build_notice_frame({services.max_payload, utf8}, protocol::NoticeSender::MsgServ, *encoded);
}

FrameList msgserv_notice_list(const OfflineMessageServices& services, std::string_view text, bool utf8) {
  FrameList frames;
  if (auto frame = msgserv_notice(services, text, utf8)) frames.push_back(std::move(*frame));
  return frames;
}

FrameList msgserv_key_notice(const OfflineMessageServices& services, Key key, bool utf8) {
  return msgserv_notice_list(services, protocol_text::lookup_protocol_text(key, services.locale), utf8);
}

// The acting user's name, from a fresh copy of its session; none when the session is gone or the
// registry cannot be read.
std::optional<std::string> offline_actor_name(const OfflineMessageServices& services, const OfflineActor& actor) {
  if (!services.registry) return std::nullopt;
  auto snapshot = services.registry->snapshot_session(actor.session);
  if (!snapshot || !*snapshot) return std::nullopt;
  return (*snapshot)->identity.display_name;
}

// The acting session's mailbox once its login's delivery has ended.
rt::Awaitable<void> after_login_delivery(const OfflineMessageServices& services, const OfflineActor& actor) {
  if (services.login_deliveries) co_await services.login_deliveries->wait_until_delivered(actor.session);
}

// The relay installed in the slot; none when the slot is missing, empty or poisoned.
std::shared_ptr<OfflineOperationRelay> installed_relay(const std::shared_ptr<OfflineRelaySlot>& slot) {
  if (!slot) return nullptr;
  auto taken = slot->with([](std::shared_ptr<OfflineOperationRelay>& relay) { return relay; });
  return taken ? std::move(*taken) : nullptr;
}

// Hands a local operation to the linked servers, then to the guild; their failures are logged
// and change nothing.
rt::Awaitable<void> relay_offline_operation(SharedOfflineServices services, std::string user_name,
                                            OfflineOperation operation, protocol::Bytes argument_text, bool utf8) {
  auto decoded = protocol::decode_wire_text(argument_text.view(), utf8);
  if (!decoded) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED relay-decode");
    co_return;
  }
  const std::array<std::shared_ptr<OfflineOperationRelay>, 2> relays{installed_relay(services->link_relay),
                                                                      installed_relay(services->relay)};
  for (const std::shared_ptr<OfflineOperationRelay>& relay : relays) {
    if (!relay) continue;
    const bool relayed = co_await relay->relay_operation(user_name, operation, *decoded);
    if (!relayed) write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED relay");
  }
}

// The arguments of the user's own delete of the row, "<date> <time> <sender> <body>", written so
// that a server reading them gets the row's fields back: an empty stamp as "", and a body that
// would read otherwise (one quoted argument loses its quotes) quoted once more.
std::string delete_arguments_of(const msgserv_store::OfflineMessage& row) {
  std::string text;
  for (const std::string* stamp : {&row.stamp_date, &row.stamp_time}) {
    if (stamp->empty()) {
      protocol::push_quoted_argument(text, "");
    } else {
      protocol::push_argument(text, *stamp);
    }
  }
  protocol::push_argument(text, row.sender);
  const std::size_t before_body = text.size();
  protocol::push_argument(text, row.body);
  const auto read = protocol::find_argument_span(text, 3);
  if (!read || std::string_view(text).substr(read->start, read->size()) != row.body) {
    text.resize(before_body);
    protocol::push_quoted_argument(text, row.body);
  }
  return text;
}

// A write whose recipient a guild peer keeps goes to that peer under the sender cap; none when
// the recipient is kept here or the peer could not take it (then it is stored here).
std::optional<FrameList> hand_write_to_keeper(const OfflineMessageServices& services, const MsgServWrite& write) {
  std::shared_ptr<OfflineOperationRelay> keeper = installed_relay(services.relay);
  if (!keeper || !keeper->keeps_recipient(write.recipient)) return std::nullopt;
  if (services.senders && !services.senders->admit(write.sender, services.limits.max_per_sender_per_hour)) {
    return msgserv_key_notice(services, Key::MSGSERV_STORE_REFUSED, write.utf8);
  }
  if (!keeper->hand_over_write(write.sender, write.recipient, write.text)) {
    write_offline_line(services, "KORVANE_MSGSERV_DEGRADED relay");
    return std::nullopt;
  }
  return msgserv_key_notice(services, Key::MSGSERV_WRITE_NOTICE, write.utf8);
}

struct OfflineStoreResult {
  offline_messages::OfflineStoreOutcome outcome = offline_messages::OfflineStoreOutcome::Failed;
  std::string lines;
};

struct OfflineListResult {
  FrameList frames;
  std::string lines;
  std::vector<msgserv_store::OfflineMessage> read_now;  // the unread rows it listed
};

// The spans of an argument text, and the text from argument n to its end.
struct SplitArguments {
  protocol::ArgumentSpans spans;
  std::string_view text;

  std::size_t size() const { return spans.size(); }
  std::string_view at(std::size_t n) const { return text.substr(spans[n].start, spans[n].size()); }
  // As a trailing free-text field reads it: from the argument (its opening quote included when
  // more follows) to the end.
  std::string_view from(std::size_t n) const {
    const auto span = protocol::find_argument_span(text, n);
    return span ? text.substr(span->start, span->size()) : std::string_view();
  }
};

struct DeleteResult {
  std::optional<bool> deleted;  // none: the store failed
};

}  // namespace

rt::Awaitable<FrameList> write_msgserv_message(SharedOfflineServices services, MsgServWrite write) {
  if (!services->database) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED no-database");
    co_return FrameList{};
  }
  if (write.relayed) {
    if (auto handed = hand_write_to_keeper(*services, write)) co_return std::move(*handed);
  }
  auto store = [database = *services->database, limits = services->limits, senders = services->senders,
                sender = write.sender, recipient = write.recipient, text = write.text] {
    std::ostringstream lines;
    OfflineStoreResult result;
    result.outcome =
        offline_messages::store_offline_message(database, limits, *senders, sender, recipient, text, lines);
    result.lines = std::move(lines).str();
    return result;
  };
  OfflineStoreResult stored = co_await rt::run_blocking(std::move(store));
  forward_offline_lines(*services, stored.lines);
  const auto reply = offline_messages::offline_store_reply_text(stored.outcome, services->locale);
  if (!reply) co_return FrameList{};
  if (stored.outcome == offline_messages::OfflineStoreOutcome::Stored && write.relayed) {
    co_await relay_offline_operation(services, write.sender, OfflineOperation::Write, std::move(write.relay_payload),
                                     write.utf8);
  }
  co_return msgserv_notice_list(*services, *reply, write.utf8);
}

rt::Awaitable<void> relay_read_messages(SharedOfflineServices services, std::string user_name,
                                        std::vector<msgserv_store::OfflineMessage> read) {
  for (const msgserv_store::OfflineMessage& row : read) {
    co_await relay_offline_operation(services, user_name, OfflineOperation::DeleteOne,
                                     protocol::Bytes::from_string(delete_arguments_of(row)), true);
  }
}

rt::Awaitable<FrameList> list_offline_messages_of(SharedOfflineServices services, OfflineActor actor,
                                                  OfflineReadMode mode) {
  auto name = offline_actor_name(*services, actor);
  if (!name) co_return FrameList{};
  const db::MainDatabase* database = services->database ? &*services->database : nullptr;
  if (!database) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED no-database");
    co_return FrameList{};
  }
  co_await after_login_delivery(*services, actor);
  auto list = [database = *database, limits = services->limits, locale = services->locale,
               recipient = offline_messages::OfflineRecipient{*name, actor.utf8, services->max_payload}, mode] {
    std::ostringstream lines;
    OfflineListResult result;
    result.frames = offline_messages::send_offline_message_list(
        &database, limits, recipient, protocol::NoticeSender::MsgServ, mode, locale, lines, &result.read_now);
    result.lines = std::move(lines).str();
    return result;
  };
  OfflineListResult listed = co_await rt::run_blocking(std::move(list));
  forward_offline_lines(*services, listed.lines);
  // Read here, so gone from the linked servers' copies, as a login's delivery does.
  if (!listed.read_now.empty()) co_await relay_read_messages(services, std::move(*name), std::move(listed.read_now));
  co_return std::move(listed.frames);
}

rt::Awaitable<FrameList> write_offline_message(SharedOfflineServices services, OfflineActor actor,
                                               protocol::Bytes arguments) {
  if (!services->database) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED no-database");
    co_return FrameList{};
  }
  auto writer = offline_actor_name(*services, actor);
  if (!writer) co_return FrameList{};
  const SplitArguments split{protocol::split_arguments(arguments.view()), arguments.view()};
  if (split.size() < 2) co_return msgserv_key_notice(*services, Key::WRONG_NUMBER_OF_ARGUMENTS, actor.utf8);
  auto recipient = protocol::decode_wire_text(split.at(0), actor.utf8);
  auto body = protocol::decode_wire_text(split.from(1), actor.utf8);
  if (!recipient || !body) co_return FrameList{};
  MsgServWrite write{std::move(*writer), std::move(*recipient), std::move(*body), std::move(arguments), actor.utf8};
  co_return co_await write_msgserv_message(std::move(services), std::move(write));
}

rt::Awaitable<FrameList> delete_offline_message(SharedOfflineServices services, OfflineActor actor,
                                                protocol::Bytes arguments) {
  if (!services->database) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED no-database");
    co_return FrameList{};
  }
  auto owner = offline_actor_name(*services, actor);
  if (!owner) co_return FrameList{};
  const SplitArguments split{protocol::split_arguments(arguments.view()), arguments.view()};
  if (split.size() < 4) co_return msgserv_key_notice(*services, Key::WRONG_NUMBER_OF_ARGUMENTS, actor.utf8);
  auto date = protocol::decode_wire_text(split.at(0), actor.utf8);
  auto time = protocol::decode_wire_text(split.at(1), actor.utf8);
  auto sender = protocol::decode_wire_text(split.at(2), actor.utf8);
  auto body = protocol::decode_wire_text(split.from(3), actor.utf8);
  if (!date || !time || !sender || !body) co_return FrameList{};
  co_await after_login_delivery(*services, actor);
  auto erase = [database = *services->database, recipient = *owner, date = std::move(*date), time = std::move(*time),
                sender = std::move(*sender), body = std::move(*body)] {
    DeleteResult result;
    auto deleted = msgserv_store::delete_matching_offline_message(database, recipient, date, time, sender, body);
    if (deleted) result.deleted = *deleted;
    return result;
  };
  DeleteResult erased = co_await rt::run_blocking(std::move(erase));
  if (!erased.deleted) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED delete");
    co_return FrameList{};
  }
  // Relayed whether or not a message matched here: a peer may hold it.
  co_await relay_offline_operation(services, *owner, OfflineOperation::DeleteOne, std::move(arguments), actor.utf8);
  co_return msgserv_key_notice(*services, *erased.deleted ? Key::MSGSERV_DELETED : Key::MSGSERV_NO_SUCH_MESSAGE,
                               actor.utf8);
}

rt::Awaitable<FrameList> clear_offline_messages(SharedOfflineServices services, OfflineActor actor,
                                                protocol::Bytes arguments) {
  if (!services->database) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED no-database");
    co_return FrameList{};
  }
  auto owner = offline_actor_name(*services, actor);
  if (!owner) co_return FrameList{};
  co_await after_login_delivery(*services, actor);
  auto erase = [database = *services->database, recipient = *owner] {
    return msgserv_store::delete_offline_messages_for_recipient(database, recipient).has_value();
  };
  const bool cleared = co_await rt::run_blocking(std::move(erase));
  if (!cleared) {
    write_offline_line(*services, "KORVANE_MSGSERV_DEGRADED clear");
    co_return FrameList{};
  }
  co_await relay_offline_operation(services, *owner, OfflineOperation::Clear, std::move(arguments), actor.utf8);
  co_return msgserv_key_notice(*services, Key::MSGSERV_CLEAR, actor.utf8);
}

rt::Awaitable<FrameList> run_offline_message_command(SharedOfflineServices services, std::uint16_t message_type,
                                                     protocol::Bytes payload, OfflineActor actor) {
  switch (static_cast<OfflineOperation>(message_type)) {
    case OfflineOperation::ListAll:
      co_return co_await list_offline_messages_of(std::move(services), actor, OfflineReadMode::Read);
    case OfflineOperation::ListUnread:
      co_return co_await list_offline_messages_of(std::move(services), actor, OfflineReadMode::ReadNewAsMessages);
    case OfflineOperation::Write:
      co_return co_await write_offline_message(std::move(services), actor, std::move(payload));
    case OfflineOperation::DeleteOne:
      co_return co_await delete_offline_message(std::move(services), actor, std::move(payload));
    case OfflineOperation::Clear:
      co_return co_await clear_offline_messages(std::move(services), actor, std::move(payload));
  }
  co_return FrameList{};
}

}  // namespace korvane::offline_messages
