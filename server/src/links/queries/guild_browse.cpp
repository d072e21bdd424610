#include "links/queries/guild_browse.hpp"

#include <utility>

#include "message_types.hpp"
#include "rt/tasks/select.hpp"
#include "wire_text.hpp"

namespace korvane::link_queries {
namespace {

rt::Awaitable<bool> deliver_guild_browse_text(const LinkedShareQueryContext& context, const GuildBrowseTask& task,
                                              std::uint16_t type, const std::string& text) {
  auto wire = protocol::encode_wire_text(text, task.raw_utf8);
  if (!wire) co_return false;
  protocol::WireMessage message{type, std::move(*wire)};
  auto delivering = session_registry::deliver_message_to_session(context.services().delivery, task.requester,
                                                                 std::move(message));
  const auto outcome = co_await std::move(delivering);
  co_return outcome == session_registry::DeliveryOutcome::Delivered ||
      outcome == session_registry::DeliveryOutcome::Forwarded;
}

// Whether this task still owned the browse, which it no longer does.
bool take_guild_browse(LinkedShareQueryContext& context, const GuildPendingRequest& request) {
  auto removed = context.guild_browses().with([&](auto& table) { return table.erase(request) > 0; });
  return removed && *removed;
}

}  // namespace

std::string format_guild_browse_entry(std::string_view browsed_nick, const GuildShareAnswer& entry) {
  std::string text(browsed_nick);
  text += ' ';
  text += entry.record;
  return text;
}

rt::Awaitable<void> run_guild_browse(std::shared_ptr<LinkedShareQueryContext> context, GuildBrowseTask task) {
  std::uint32_t delivered = 0;
  std::uint32_t address = 0;
  while (true) {
    auto waiting = rt::select_biased(task.answers.recv_branch(), rt::sleep_until_branch(task.deadline));
    auto woke = co_await std::move(waiting);
    if (woke.index() == 1) {
      if (auto guild = task.guild.lock()) cancel_guild_requests(*guild, {task.request});
      break;
    }
    std::optional<GuildShareAnswer> answer = std::move(std::get<0>(woke));
    if (!answer) break;  // the peer's answers stopped
    if (answer->kind == GuildShareAnswer::Kind::BrowseEnd) {
      address = answer->address;
      break;
    }
    if (answer->kind != GuildShareAnswer::Kind::BrowseEntry || delivered >= task.entry_limit) continue;
    const std::string text = format_guild_browse_entry(task.browsed_nick, *answer);
    const bool sent = co_await deliver_guild_browse_text(*context, task, protocol::kBrowseResultType, text);
    if (sent) ++delivered;
  }
  task.answers.close();
  if (!take_guild_browse(*context, task.request)) co_return;
  const std::string end = task.browsed_nick + " " + std::to_string(task.show_addresses ? address : 0);
  (void)co_await deliver_guild_browse_text(*context, task, protocol::kBrowseEndType, end);
}

}  // namespace korvane::link_queries
