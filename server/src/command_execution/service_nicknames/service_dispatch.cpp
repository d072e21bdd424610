#include "command_execution/service_nicknames/service_dispatch.hpp"

#include <utility>

#include "command_execution/reply_slot.hpp"
#include "operator_notices/service_frames.hpp"

namespace korvane::command_execution {

std::optional<ServiceNick> classify_service_nickname(std::string_view target) {
  const auto service = operator_notices::service_of_name(target);
  if (!service) return std::nullopt;
  return static_cast<ServiceNick>(static_cast<std::uint8_t>(*service));
}

rt::Awaitable<void> dispatch_text_command(ExecutionFrame frame, SessionCommand command, ServiceNick service) {
  (void)frame;
  (void)service;
  auto slot = take_reply_slot<FrameList>(command);
  if (!slot) co_return;
  (void)std::move(*slot).send({});
}

}  // namespace korvane::command_execution
