#include "guild/queries/guild_query_requests.hpp"

#include <utility>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/queries/guild_query_answers.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint8_t kGuildQueryDuplicateReason = 6;

struct QueryAsked {
  std::uint16_t type = 0;
  GuildQueryKind kind = GuildQueryKind::Search;
  std::uint32_t request_id = 0;
  const std::string* nick = nullptr;
  std::uint32_t max_count = 0;
  const std::string* text = nullptr;
};

void refuse_guild_query(const GuildQueryConnection& connection, const QueryAsked& asked, const std::string& server,
                        std::uint8_t status) {
  if (asked.kind == GuildQueryKind::Browse) {
    (void)queue_guild_message(connection.sender, BrowseEnd{server, asked.request_id, status, *asked.text, 0});
  } else {
    (void)queue_guild_message(connection.sender, SearchEnd{server, asked.request_id, status, 0});
  }
}

void report_duplicate_query(const GuildQueryConnection& connection, const QueryAsked& asked) {
  (void)queue_guild_message(connection.sender, ErrorReport{asked.type, kGuildQueryDuplicateReason, ""});
}

// Whether the id is being answered; none when the table is unavailable.
std::optional<bool> guild_query_answering(const GuildQueryConnection& connection, std::uint32_t request_id) {
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  auto found = connection.queries->with([&](GuildQueryMaps& maps) { return maps.answering.contains(request_id); });
  if (!found) return std::nullopt;
  return *found;
}

void serve_guild_query(GuildService& service, const GuildQueryConnection& connection, rt::IoContextRef where,
                       const QueryAsked& asked) {
  const auto answering = guild_query_answering(connection, asked.request_id);
  if (!answering || *answering) {
    report_duplicate_query(connection, asked);
    return;
  }
  const std::string server = read_guild_local_identity(service).server_name;
  std::optional<GuildRemoteUser> requester = lookup_peer_user(service, connection.origin, *asked.nick);
  if (!requester) {
    refuse_guild_query(connection, asked, server, kGuildQueryUnknownRequester);
    return;
  }
  std::optional<std::expected<rt::watch::Receiver<bool>, GuildQueryReserveError>> reserved;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    auto locked = connection.queries->with(
        [&](GuildQueryMaps& maps) { reserved.emplace(reserve_guild_query(maps, asked.request_id)); });
    if (!locked) reserved.reset();
  }
  if (!reserved || (!*reserved && reserved->error() == GuildQueryReserveError::Full)) {
    refuse_guild_query(connection, asked, server, kGuildQueryTableFull);
    return;
  }
  if (!*reserved) {
    report_duplicate_query(connection, asked);
    return;
  }
  std::shared_ptr<GuildService> strong = service.weak_from_this().lock();
  if (!strong) return;  // the service is going away: no answer
  GuildQueryAnswerInput input{.peer_key = connection.origin.peer_key,
                              .requester = std::move(*requester),
                              .sender = connection.sender,
                              .queries = connection.queries,
                              .cancel = std::move(**reserved),
                              .request_id = asked.request_id,
                              .kind = asked.kind,
                              .max_count = asked.max_count,
                              .text = *asked.text,
                              .service = std::move(strong)};
  (void)rt::spawn(where, answer_guild_query(std::move(input)));
}

}  // namespace

void serve_guild_query_request(GuildService& service, const GuildQueryConnection& connection, rt::IoContextRef where,
                               const SearchRequest& request) {
  serve_guild_query(service, connection, where,
                    QueryAsked{9050, GuildQueryKind::Search, request.request_id, &request.nick, request.max_count,
                               &request.query});
}

void serve_guild_query_request(GuildService& service, const GuildQueryConnection& connection, rt::IoContextRef where,
                               const BrowseRequest& request) {
  serve_guild_query(service, connection, where,
                    QueryAsked{9040, GuildQueryKind::Browse, request.request_id, &request.nick, request.max_count,
                               &request.target});
}

void accept_guild_search_results(GuildService& service, const GuildQueryConnection& connection,
                                 std::span<SearchResult> results) {
  if (results.empty()) return;
  link_queries::SharedPendingRequests relayed;
  std::optional<GuildLastSharer> last;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
    (void)connection.queries->with([&](GuildQueryMaps& maps) {
      relayed = maps.relayed;
      last = maps.last_sharer;
    });
  }
  if (!relayed) return;
  const GuildPeerOrigin& origin = connection.origin;
  // The sink of the id last looked up: a run's results mostly answer one search.
  std::optional<std::uint32_t> sink_id;
  std::optional<link_queries::GuildAnswerSink> sink;
  bool sharer_changed = false;
  for (SearchResult& result : results) {
    if (sink_id != result.request_id) {
      sink_id = result.request_id;
      sink.reset();
      (void)relayed->with([&](link_queries::PendingRequestTable& table) {
        sink = table.sink_of(result.request_id, link_queries::kGuildSearchKind);
      });
    }
    if (!sink) continue;
    SearchResultRecord& record = result.result;
    if (last && last->request_id == result.request_id && last->nick == record.nick) {
      // Still announced by the peer; the names shown are the ones this search showed it under.
      auto present = service.presence().holds_peer_user(origin.peer_key, origin.generation, record.nick);
      if (!present || !*present) continue;
    } else {
      const std::optional<GuildRemoteUser> sharer = lookup_peer_user(service, origin, record.nick);
      if (!sharer || !sharer->display_name) continue;
      last = GuildLastSharer{result.request_id, record.nick, *sharer->display_name, sharer->alias.value_or("")};
      sharer_changed = true;
    }
    link_queries::GuildShareAnswer answer{
        .request = {origin.peer_key, origin.generation, result.request_id},
        .kind = link_queries::GuildShareAnswer::Kind::SearchResult,
        .result = {.filename = std::move(record.filename),
                   .info = std::move(record.info),
                   .nick = std::move(record.nick),
                   .address = record.address,
                   .tail = std::move(record.tail)},
        .shown_name = last->shown,
        .alias = last->alias};
    (void)sink->send(std::move(answer));
  }
  if (!sharer_changed) return;
  lock_rank::RankGuard rank{lock_rank::LockRank::LiveSetting};
  (void)connection.queries->with([&](GuildQueryMaps& maps) { maps.last_sharer = std::move(last); });
}

void accept_guild_search_result(GuildService& service, const GuildQueryConnection& connection, SearchResult result) {
  accept_guild_search_results(service, connection, std::span<SearchResult>(&result, 1));
}

}  // namespace korvane::guild
