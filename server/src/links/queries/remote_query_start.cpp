#include "links/queries/remote_query_start.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "cp932.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/search_relay.hpp"
#include "name_key.hpp"
#include "rt/tasks/io_context_ref.hpp"
#include "rt/tasks/task.hpp"
#include "utf8.hpp"

namespace korvane::link_queries {
namespace {

bool asks_local_only(std::span<const protocol::SearchClause> clauses) {
  return std::ranges::any_of(clauses, [](const protocol::SearchClause& clause) {
    return clause.kind == protocol::SearchClauseKind::LocalOnly;
  });
}

open_nap_settings::SearchLimitSettings relay_limit_snapshot(const LinkedShareQueryContext& context) {
  const auto& cell = context.services().launch.search_limits;
  return cell ? open_nap_settings::snapshot_limit_settings(*cell) : open_nap_settings::SearchLimitSettings{};
}

rt::Awaitable<bool> search_is_pending(LinkedShareQueryContext& context, const SearchKey& key) {
  auto searches = co_await context.registry()->lock();
  co_return find_active_search(*searches, key) != nullptr;
}

rt::Awaitable<void> relay_entry_task(std::shared_ptr<LinkedShareQueryContext> context, SearchRelayTask task) {
  co_await run_search_relay(std::move(context), std::move(task));
}

}  // namespace

std::uint64_t relayed_search_limit(std::span<const protocol::SearchClause> clauses,
                                   const open_nap_settings::SearchLimitSettings& limits) {
  for (const auto& clause : clauses) {
    if (clause.kind == protocol::SearchClauseKind::MaxResults) {
      return std::min(clause.number, limits.search_default_results_copy);
    }
  }
  return limits.search_default_results;
}

std::size_t relayed_search_queue_capacity(std::uint64_t search_limit) {
  const std::uint64_t with_end = search_limit >= kRelayedSearchQueueMost ? kRelayedSearchQueueMost : search_limit + 1;
  return std::max<std::size_t>(kRelayedSearchQueue, static_cast<std::size_t>(with_end));
}

std::optional<RelayedSearchText> relayed_search_text(std::string_view payload, bool raw_utf8) {
  if (raw_utf8) {
    if (!encoding::is_valid_utf8(payload)) return std::nullopt;
    RelayedSearchText text{std::string(payload), std::nullopt};
    if (auto cp932 = encoding::encode_cp932_text(payload)) text.cp932 = std::move(*cp932);
    return text;
  }
  auto decoded = encoding::decode_cp932_text(payload);
  if (!decoded) return std::nullopt;
  return RelayedSearchText{std::move(*decoded), std::string(payload)};
}

bool may_reach_guild_peers(const LinkedShareQueryContext& context) {
  const std::shared_ptr<GuildQueryPeers>& guild = context.services().guild;
  return guild && !guild->collect_named_guild_peer_targets(kGuildSearchCapability, std::nullopt).empty();
}

bool may_reach_linked_servers(const LinkedShareQueryContext& context) {
  const auto runtime = context.upgrade_link_runtime();
  return runtime != nullptr && !runtime->configured_links().empty();
}

rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_remote_search(LinkedShareQueryContext& shared_context,
                                                                             shares::RemoteQueryStart start,
                                                                             LocalShareRunner run_local) {
  const auto* search = std::get_if<protocol::SearchRequest>(&start.command);
  if (search == nullptr || !run_local) co_return std::nullopt;
  // The relay task keeps the context alive for as long as it runs.
  const std::shared_ptr<LinkedShareQueryContext> context = shared_context.shared_from_this();
  const auto limits = relay_limit_snapshot(*context);
  if (asks_local_only(search->clauses)) co_return std::nullopt;
  const std::uint64_t search_limit = relayed_search_limit(search->clauses, limits);
  auto text = relayed_search_text(start.message.payload.view(), start.raw_utf8);
  if (!text) co_return std::nullopt;
  const std::string& requester = start.profile.display_name;
  std::optional<protocol::Bytes> link_form;
  if (auto prefixed = prefix_optional_payload(requester, text->cp932)) link_form = std::move(*prefixed);
  const std::shared_ptr<GuildQueryPeers>& guild = context->services().guild;
  if (!link_form || (!may_reach_linked_servers(*context) && !may_reach_guild_peers(*context))) co_return std::nullopt;

  const SearchKey key = make_search_key(encoding::lowercase_chars(requester), start.session);
  const auto locale = context->services().locale;
  const bool pending = co_await search_is_pending(*context, key);
  if (pending) co_return refuse_pending_search(*context, locale, start.raw_utf8);

  auto running = run_local();
  std::optional<LocalShareRun> local = co_await std::move(running);
  if (!local) co_return std::nullopt;
  if (!local->relayable || !limits.remote_search_enabled) co_return std::move(local->results);

  auto [results, stream] = rt::mpsc::bounded<protocol::Bytes>(relayed_search_queue_capacity(search_limit));
  auto end_slot = results.try_reserve();
  if (!end_slot) co_return std::nullopt;
  const std::uint64_t request_id = context->next_request_id();
  {
    auto searches = co_await context->registry()->lock();
    if (find_active_search(*searches, key) != nullptr) {
      // A search of the same key won the race meanwhile; this one closes with the notice.
      co_return refuse_pending_search(*context, locale, start.raw_utf8);
    }
    ActiveSearch entry;
    entry.end_slot.emplace(std::move(*end_slot));
    // Without a session registry there is no session to check the results against.
    if (context->services().launch.registry) entry.session_check = SearchSessionCheck{start.session, start.profile};
    entry.user_queue = results;
    entry.request_id = request_id;
    entry.limit = limits.remote_search_max_results;
    entry.raw_utf8 = start.raw_utf8;
    searches->emplace(key, std::move(entry));
  }
  SearchRelayTask task{.key = key,
                       .request_id = request_id,
                       .link_form = std::move(link_form),
                       .local_results = std::move(local->results),
                       .results = std::move(results),
                       .search_limit = search_limit,
                       .guild = guild,
                       .requester_name = requester,
                       .search_text = text->text,
                       .show_addresses = limits.fixed_flag || start.profile.level >= 2};
  const rt::IoContextRef where = co_await rt::current_executor;
  auto relay = rt::spawn(where, relay_entry_task(context, std::move(task)));
  (void)relay;  // the relay runs on its own; dropping the handle does not stop it
  co_return std::move(stream);
}

rt::Awaitable<std::optional<shares::RemoteQueryStream>> start_remote_share_query(
    std::shared_ptr<LinkedShareQueryContext> context, shares::RemoteQueryStart start) {
  if (context == nullptr) co_return std::nullopt;
  auto starting = start_remote_search(*context, std::move(start), LocalShareRunner{});
  co_return co_await std::move(starting);
}

}  // namespace korvane::link_queries
