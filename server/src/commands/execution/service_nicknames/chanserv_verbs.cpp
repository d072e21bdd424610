// ChanServ's verbs: each stands for the client message that carries the same request ("op
// #c bob" is 10204 with the payload "#c bob"). The rest of the line is decoded by that
// message's own decoder and the command it makes runs nested, with ChanServ as its notice
// target, so a verb gets exactly the checks, replies, notices and link relay of the message.
// "help" lists the verbs; a verb with no message, or a message no command takes, answers
// nothing.

#include <array>
#include <string_view>
#include <utility>

#include "commands/execution/service_nicknames/service_verbs.hpp"
#include "network/client_session/session/client_commands.hpp"
#include "rt/oneshot.hpp"

namespace korvane::command_execution {
namespace {

struct ChanServVerb {
  std::string_view verb;
  std::uint16_t message_type;
};

// The message of each verb (a topic without text asks for it, as 410 does).
constexpr std::array<ChanServVerb, 17> kChanServVerbs{{
    {"op", 10204},    {"deop", 10205},   {"ban", 422},     {"unban", 423},  {"banlist", 420},  {"banclear", 424},
    {"kick", 829},    {"clear", 820},    {"drop", 10207},  {"topic", 410},  {"mode", 10209},   {"limit", 826},
    {"voice", 10211}, {"unvoice", 10212}, {"level", 823},  {"wallop", 10208}, {"invite", 10210},
}};

std::optional<std::uint16_t> chanserv_message_of(std::string_view verb) {
  for (const auto& entry : kChanServVerbs) {
    if (entry.verb == verb) return entry.message_type;
  }
  return std::nullopt;
}

}  // namespace

rt::Awaitable<ServiceAnswer> run_chanserv_verb(ExecutionFrame frame, ServiceLine line,
                                               open_nap_session::ClientAddress address) {
  if (line.verb == "help") co_return service_help_notices(frame, ServiceNick::ChanServ, line.utf8);
  const auto type = chanserv_message_of(line.verb);
  if (!type) co_return service_invalid_verb(frame, ServiceNick::ChanServ, line.verb, line.utf8);
  const auto* row = open_nap_session::find_client_command(*type, open_nap_session::CommandPhase::LoggedIn);
  if (row == nullptr) co_return FrameList{};
  open_nap_session::LoggedInView view;
  view.registered = line.session;
  view.utf8 = line.utf8;
  view.client_address = address;
  const protocol::WireMessage message{.type = *type, .payload = line.rest};
  auto decision = open_nap_session::decide_client_frame(*row, view, message, std::nullopt);
  auto* plan = std::get_if<open_nap_session::CommandPlan>(&decision);
  if (plan == nullptr) co_return FrameList{};
  SessionCommand command = std::move(plan->command);
  command.notice_target = protocol::NoticeTarget(ServiceNick::ChanServ);
  auto [sender, receiver] = rt::oneshot::channel<FrameList>();
  command.reply = std::move(sender);
  auto running = execute_nested_command(frame, std::move(command));
  co_await std::move(running);
  auto answered = receiver.try_recv();
  // The nested command ended without its answer: nothing is sent, as for that message.
  if (!answered) co_return std::nullopt;
  co_return std::move(*answered);
}

}  // namespace korvane::command_execution
