#include "links/queries/guild_browse.hpp"

#include <utility>

#include "links/queries/guild_answer_records.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "links/queries/share_query_frames.hpp"
#include "rt/tasks/select.hpp"
#include "utf8.hpp"
#include "wire_text.hpp"

namespace korvane::link_queries {
namespace {

constexpr std::uint64_t kGuildFramePayloadLimit = 65535;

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

// The entries of a guild browse as they come, up to the limit; the address its end carries (0
// when the answers stop or the deadline passes; the request is then withdrawn).
rt::Awaitable<std::uint32_t> relay_guild_browse_entries(const LinkedShareQueryContext& context, GuildBrowseTask& task) {
  std::uint32_t delivered = 0;
  while (true) {
    auto waiting = rt::select_biased(task.answers.recv_branch(), rt::sleep_until_branch(task.deadline));
    auto woke = co_await std::move(waiting);
    if (woke.index() == 1) {
      if (auto guild = task.guild.lock()) cancel_guild_requests(*guild, {task.request});
      co_return 0;
    }
    std::optional<GuildShareAnswer> answer = std::move(std::get<0>(woke));
    if (!answer) co_return 0;  // the peer's answers stopped
    if (answer->kind == GuildShareAnswer::Kind::BrowseEnd) co_return answer->address;
    if (answer->kind != GuildShareAnswer::Kind::BrowseEntry || delivered >= task.entry_limit) continue;
    const std::string text = format_guild_browse_entry(task.browsed_nick, *answer);
    const bool sent = co_await deliver_guild_browse_text(context, task, protocol::kBrowseResultType, text);
    if (sent) ++delivered;
  }
}

rt::Awaitable<void> deliver_guild_browse_end(const LinkedShareQueryContext& context, const GuildBrowseTask& task,
                                             std::uint32_t address) {
  const std::string end = task.browsed_nick + " " + std::to_string(task.show_addresses ? address : 0);
  (void)co_await deliver_guild_browse_text(context, task, protocol::kBrowseEndType, end);
}

}  // namespace

rt::Awaitable<void> run_guild_browse(std::shared_ptr<LinkedShareQueryContext> context, GuildBrowseTask task) {
  const std::uint32_t address = co_await relay_guild_browse_entries(*context, task);
  task.answers.close();
  if (!take_guild_browse(*context, task.request)) co_return;
  co_await deliver_guild_browse_end(*context, task, address);
}

rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_guild_browse(std::shared_ptr<LinkedShareQueryContext> context,
                                                                          shares::RemoteQueryStart start) {
  const auto* browse = std::get_if<protocol::BrowseRequest>(&start.command);
  const std::shared_ptr<GuildQueryPeers> guild = context ? context->services().guild : nullptr;
  if (browse == nullptr || !guild) co_return std::nullopt;
  const std::string browsed = browse->user_name;
  const auto user = guild->find_guild_user(browsed);
  if (!user) co_return std::nullopt;
  const auto& cell = context->services().launch.search_limits;
  const auto limits = cell ? open_nap_settings::snapshot_limit_settings(*cell) : open_nap_settings::SearchLimitSettings{};
  const bool show_addresses = limits.fixed_flag || start.profile.level >= 2;
  auto [sink, answers] = rt::mpsc::unbounded<GuildShareAnswer>();
  const auto request =
      send_guild_browse_request(*guild, start.profile.display_name, user->first, user->second, UINT32_MAX, sink);
  { auto dropped = std::move(sink); }
  auto [frames, stream] = rt::mpsc::bounded<protocol::Bytes>(1);
  if (!request) {
    if (auto end = make_browse_end_frame(browsed, 0, start.raw_utf8)) {
      auto frame = protocol::encode_frame_bytes(end->type, end->payload.view(), context->max_payload());
      if (frame) (void)frames.try_send(std::move(*frame));
    }
    co_return std::move(stream);
  }
  const auto& registry = context->services().launch.registry;
  auto snapshot = registry ? registry->snapshot_session(start.session)
                           : std::expected<std::optional<session_registry::SessionSnapshot>,
                                           session_registry::SessionRegistryError>{};
  if (!snapshot || !*snapshot) {
    cancel_guild_requests(*guild, {*request});
    co_return std::move(stream);
  }
  const std::string name_key = encoding::lowercase_chars(start.profile.display_name);
  (void)context->guild_browses().with(
      [&](auto& table) { table.insert_or_assign(*request, std::pair{name_key, start.session}); });
  GuildBrowseTask task{.browsed_nick = browsed,
                       .request = *request,
                       .deadline = rt::Clock::now() + context->response_timeout(),
                       .answers = std::move(answers),
                       .requester = session_registry::LocalTarget{std::move(**snapshot), name_key, start.session},
                       .guild = guild,
                       .entry_limit = UINT32_MAX,
                       .raw_utf8 = start.raw_utf8,
                       .show_addresses = show_addresses};
  const rt::IoContextRef where = co_await rt::current_executor;
  (void)rt::spawn(where, run_guild_browse(context, std::move(task)));
  co_return std::move(stream);
}

rt::Awaitable<void> run_link_browse_of_guild_user(std::shared_ptr<LinkedShareQueryContext> context,
                                                  LinkGuildBrowse browse) {
  auto [sink, answers] = rt::mpsc::unbounded<GuildShareAnswer>();
  std::optional<GuildPendingRequest> request;
  if (browse.guild) {
    const std::string& nick = browse.peer_nick.empty() ? browse.browsed_nick : browse.peer_nick;
    request = send_guild_browse_request(*browse.guild, browse.requester_name, browse.home_peer, nick,
                                        browse.entry_limit, sink);
  }
  { auto dropped = std::move(sink); }
  GuildBrowseTask task{.browsed_nick = std::move(browse.browsed_nick),
                       .request = request.value_or(GuildPendingRequest{}),
                       .deadline = rt::Clock::now() + browse.response_time,
                       .answers = std::move(answers),
                       .requester = std::move(browse.requester),
                       .guild = browse.guild,
                       .entry_limit = browse.entry_limit,
                       .raw_utf8 = false,
                       .show_addresses = browse.show_addresses};
  std::uint32_t address = 0;
  if (request) address = co_await relay_guild_browse_entries(*context, task);
  task.answers.close();
  co_await deliver_guild_browse_end(*context, task, address);
}

rt::Awaitable<void> run_local_browse_for_guild(rt::mpsc::Receiver<protocol::Bytes> local,
                                               rt::mpsc::Sender<GuildShareAnswer> entries,
                                               rt::oneshot::Sender<GuildBrowseEnd> end, GuildBrowseEnd prepared) {
  while (true) {
    std::optional<protocol::Bytes> batch = co_await local.recv();
    if (!batch) break;
    auto frame = decode_single_frame(batch->view(), kGuildFramePayloadLimit);
    if (!frame || frame->type != protocol::kBrowseResultType || !encoding::is_valid_utf8(frame->payload.view())) continue;
    auto fields = guild_entry_from_payload(frame->payload.view());
    if (!fields) continue;
    GuildShareAnswer entry{.kind = GuildShareAnswer::Kind::BrowseEntry, .entry = std::move(*fields)};
    auto sent = co_await entries.send(std::move(entry));
    if (!sent) {
      // The guild runtime gave up: the end cell goes unfilled.
      local.close();
      co_return;
    }
  }
  { auto dropped = std::move(entries); }
  (void)std::move(end).send(std::move(prepared));
}

}  // namespace korvane::link_queries
