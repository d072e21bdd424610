// ChanServ's and OperServ's verbs. Most stand for the client message that carries the same
// request ("op #c bob" is 10204 with the payload "#c bob"): the rest of the line goes through
// that message's own decoder and the command it makes runs nested with the service as its notice
// target, so a verb gets exactly the checks, replies, notices and link relay of the message.
// ChanServ's "point" transfers points through the point command; ChanServ "muzzle" and
// "unmuzzle" and OperServ "userlist" and "setvar" are taken and answer nothing; OperServ
// "whowas" without a name answers "wrong number of arguments" itself; "help" lists the verbs and
// any other verb answers "Invalid command".

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "commands/execution/service_nicknames/service_verb_tables.hpp"
#include "commands/execution/service_nicknames/service_verbs.hpp"
#include "commands/execution/translated_message.hpp"
#include "commands/points/point_commands.hpp"
#include "message_types.hpp"
#include "messages/user_lookup.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

bool is_one_of(std::string_view verb, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, verb) != words.end();
}

// ChanServ "point <channel> <user> [<amount> [reason]]": the point command with ChanServ's notices.
rt::Awaitable<ServiceAnswer> run_chanserv_point(ExecutionFrame frame, ServiceLine line) {
  const auto& registry = frame.runtime().session_registry;
  if (!registry) co_return FrameList{};
  auto snapshot = registry->snapshot_session(line.session);
  if (!snapshot || !*snapshot) co_return FrameList{};
  // Quotes and spaces never occur inside a multi-byte character, so the rest decodes exactly
  // when each of its words does.
  std::optional<std::string> text = protocol::decode_wire_text(line.rest.view(), line.utf8);
  auto pointing = point_commands::run_chanserv_point_verb(frame.runtime(), frame.execution().handlers.lookup,
                                                          std::move(**snapshot), std::move(text),
                                                          frame.execution().write_line);
  co_return co_await std::move(pointing);
}

// OperServ "whowas" without a name runs nothing: the answer is OperServ's own.
bool operserv_whowas_without_name(const ServiceLine& line) {
  return line.verb == "whowas" &&
         !protocol::decode_user_lookup_request(protocol::WireMessage{.type = protocol::kUserLookupType,
                                                                     .payload = line.rest});
}

}  // namespace

rt::Awaitable<ServiceAnswer> run_service_message_verb(ExecutionFrame frame, ServiceNick service, ServiceLine line,
                                                      std::uint16_t message_type) {
  NestedOrigin origin{line.session, line.utf8, line.address, protocol::NoticeTarget(service)};
  auto running = execute_translated_message(std::move(frame), std::move(origin),
                                            TranslatedMessage{message_type, std::move(line.rest)});
  co_return co_await std::move(running);
}

rt::Awaitable<ServiceAnswer> run_chanserv_verb(ExecutionFrame frame, ServiceLine line) {
  if (line.verb == "point") {
    auto pointing = run_chanserv_point(std::move(frame), std::move(line));
    co_return co_await std::move(pointing);
  }
  if (const auto type = chanserv_verb_message(line.verb)) {
    auto running = run_service_message_verb(std::move(frame), ServiceNick::ChanServ, std::move(line), *type);
    co_return co_await std::move(running);
  }
  if (is_one_of(line.verb, {"muzzle", "unmuzzle"})) co_return FrameList{};
  if (line.verb == "help") co_return service_help_notices(frame, ServiceNick::ChanServ, line.utf8);
  co_return service_invalid_verb(frame, ServiceNick::ChanServ, line.verb, line.utf8);
}

rt::Awaitable<ServiceAnswer> run_operserv_verb(ExecutionFrame frame, ServiceLine line) {
  if (operserv_whowas_without_name(line)) {
    co_return service_key_notice(frame, ServiceNick::OperServ, protocol_text::Key::WRONG_NUMBER_OF_ARGUMENTS,
                                 line.utf8);
  }
  auto type = operserv_channel_verb_message(line.verb);
  if (!type) type = operserv_verb_message(line.verb);
  if (type) {
    auto running = run_service_message_verb(std::move(frame), ServiceNick::OperServ, std::move(line), *type);
    co_return co_await std::move(running);
  }
  if (is_one_of(line.verb, {"userlist", "setvar"})) co_return FrameList{};
  if (line.verb == "help") co_return service_help_notices(frame, ServiceNick::OperServ, line.utf8);
  co_return service_invalid_verb(frame, ServiceNick::OperServ, line.verb, line.utf8);
}

}  // namespace korvane::command_execution
