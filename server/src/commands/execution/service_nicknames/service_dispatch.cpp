#include "commands/execution/service_nicknames/service_dispatch.hpp"

#include <utility>

#include "arguments.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/execution/service_nicknames/service_verbs.hpp"
#include "commands/operator_notices/service_frames.hpp"
#include "protocol/text/catalog.hpp"
#include "unicode_fold.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using protocol_text::Key;

// The first and last help line of each service; the lines between are consecutive keys.
struct ServiceHelpRange {
  Key first;
  Key last;
};

ServiceHelpRange service_help_range(ServiceNick service) {
  switch (service) {
    case ServiceNick::OperServ:
      return {Key::OPERSERV_HELP_1, Key::OPERSERV_HELP_29};
    case ServiceNick::NickServ:
      return {Key::NICKSERV_HELP_1, Key::NICKSERV_HELP_8};
    case ServiceNick::ChanServ:
      return {Key::CHANSERV_HELP_1, Key::CHANSERV_HELP_23};
    case ServiceNick::MsgServ:
      break;
  }
  return {Key::MSGSERV_HELP_1, Key::MSGSERV_HELP_11};
}

// The private message of the command as a command line for the service: its whole payload cut
// into arguments, the service's name first, then the verb.
std::optional<ServiceLine> read_service_line(const SessionCommand& command) {
  if (!command.handle) return std::nullopt;
  ServiceLine line;
  line.session = *command.handle;
  line.utf8 = command.utf8;
  line.address = command.client_address;
  line.payload = command.payload;
  const std::string_view payload = line.payload.view();
  const auto spans = protocol::split_arguments(payload);
  line.argument_count = spans.size();
  line.verb = "help";
  if (spans.size() >= 2) {
    if (auto decoded = protocol::decode_wire_text(payload.substr(spans[1].start, spans[1].size()), command.utf8)) {
      line.verb = encoding::lowercase_full(*decoded);
    }
  }
  if (const auto rest = protocol::find_argument_span(payload, 2)) {
    line.rest = line.payload.slice(rest->start, rest->size());
  }
  return line;
}

}  // namespace

std::optional<ServiceNick> classify_service_nickname(std::string_view target) {
  const auto service = operator_notices::service_of_name(target);
  if (!service) return std::nullopt;
  return static_cast<ServiceNick>(static_cast<std::uint8_t>(*service));
}

std::optional<protocol::Bytes> service_notice(const ExecutionFrame& frame, ServiceNick service, std::string_view text,
                                              bool utf8) {
  const auto encoded = protocol::encode_client_text_owned(text, utf8);
  if (!encoded) return std::nullopt;
  return protocol::build_notice_frame({static_cast<std::size_t>(frame.runtime().frame_limit), utf8}, service, *encoded);
}

FrameList service_key_notice(const ExecutionFrame& frame, ServiceNick service, Key key, bool utf8) {
  FrameList frames;
  if (auto notice =
          service_notice(frame, service, protocol_text::lookup_protocol_text(key, frame.runtime().protocol_locale), utf8)) {
    frames.push_back(std::move(*notice));
  }
  return frames;
}

FrameList service_help_notices(const ExecutionFrame& frame, ServiceNick service, bool utf8) {
  const ServiceHelpRange range = service_help_range(service);
  FrameList frames;
  for (auto n = static_cast<std::uint16_t>(range.first); n <= static_cast<std::uint16_t>(range.last); ++n) {
    FrameList line = service_key_notice(frame, service, static_cast<Key>(n), utf8);
    for (auto& notice : line) frames.push_back(std::move(notice));
  }
  return frames;
}

FrameList service_invalid_verb(const ExecutionFrame& frame, ServiceNick service, std::string_view verb, bool utf8) {
  const Key key = service == ServiceNick::MsgServ ? Key::MSGSERV_INVALID_COMMAND : Key::INVALID_COMMAND;
  FrameList frames;
  if (auto notice = service_notice(
          frame, service, protocol_text::render_protocol_text(key, frame.runtime().protocol_locale, {{"verb", verb}}),
          utf8)) {
    frames.push_back(std::move(*notice));
  }
  return frames;
}

login_handlers::PasswordChangeCommand service_password_change(ServiceNick service, const ServiceLine& line,
                                                              protocol::SecretBytes password) {
  login_handlers::PasswordChangeCommand change;
  change.notice_route = service;
  change.payload = password;
  change.new_password = std::move(password);
  change.session = line.session;
  change.utf8 = line.utf8;
  return change;
}

rt::Awaitable<FramesAnswer> dispatch_text_command(ExecutionFrame frame, SessionCommand command, ServiceNick service) {
  auto line = read_service_line(command);
  if (!line) co_return FrameList{};
  ServiceAnswer answer;
  switch (service) {
    case ServiceNick::NickServ:
      answer = co_await run_nickserv_verb(frame, std::move(*line));
      break;
    case ServiceNick::MsgServ:
      answer = co_await run_msgserv_verb(frame, std::move(*line));
      break;
    case ServiceNick::ChanServ:
      answer = co_await run_chanserv_verb(frame, std::move(*line));
      break;
    case ServiceNick::OperServ:
      answer = co_await run_operserv_verb(frame, std::move(*line));
      break;
  }
  // A command the verb ran ended without its answer: nothing is sent, and the session ends as
  // it would have for that command.
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace korvane::command_execution
