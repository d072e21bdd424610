#include "links/queries/guild_share_answers.hpp"

#include <utility>

#include "cp932.hpp"
#include "links/queries/guild_answer_records.hpp"
#include "links/queries/remote_search_answers.hpp"
#include "links/queries/search_relay.hpp"
#include "message_types.hpp"
#include "messages/shares/share.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/task.hpp"
#include "utf8.hpp"

namespace korvane::link_queries {
namespace {

constexpr GuildShareRefusal kGuildNotASearch = 0;
constexpr GuildShareRefusal kGuildBrowseUnreachable = 1;
constexpr GuildShareRefusal kGuildBrowseIgnored = 2;
constexpr GuildShareRefusal kGuildBrowseNotStarted = 3;
constexpr GuildShareRefusal kGuildBrowseRelayed = 4;
constexpr GuildShareRefusal kGuildSharingPaused = 5;
constexpr GuildShareRefusal kGuildNoCp932Form = 7;
constexpr std::uint64_t kGuildAnswerPayloadLimit = 65535;

bool guild_sharing_paused(const LinkedShareQueryContext& context) {
  const auto& cell = context.services().launch.share_limits;
  if (!cell) return false;
  return cell->with([](const open_nap_settings::ShareLimits& limits) { return limits.search_paused; }).value_or(false);
}

// A linked server's answers to a guild peer's browse, until its end, the deadline, or the
// guild runtime's giving up; the inbound browse is closed at the end.
rt::Awaitable<void> relay_guild_browse_answers(std::shared_ptr<LinkedShareQueryContext> context, std::string name,
                                               rt::Clock::time_point deadline, rt::mpsc::Receiver<protocol::Bytes> inbound,
                                               rt::mpsc::Sender<GuildShareAnswer> entries,
                                               rt::oneshot::Sender<GuildBrowseEnd> end) {
  while (true) {
    auto waiting = rt::select_biased(inbound.recv_branch(), rt::sleep_until_branch(deadline));
    auto woke = co_await std::move(waiting);
    if (woke.index() == 1) break;
    std::optional<protocol::Bytes> frame = std::move(std::get<0>(woke));
    if (!frame) break;
    auto message = decode_single_frame(frame->view(), kGuildAnswerPayloadLimit);
    if (!message) continue;
    const std::string payload = message->payload.to_string();
    if (message->type == protocol::kBrowseEndType) {
      if (auto parsed = parse_browse_end_payload(payload)) {
        (void)std::move(end).send(GuildBrowseEnd{parsed->nick, parsed->address});
      }
      break;
    }
    if (message->type != protocol::kBrowseResultType) continue;
    auto fields = guild_entry_from_payload(payload);
    if (!fields) continue;
    GuildShareAnswer entry{.kind = GuildShareAnswer::Kind::BrowseEntry, .entry = std::move(*fields)};
    auto queued = co_await entries.send(std::move(entry));
    if (!queued) break;
  }
  close_inbound_browse(*context, name);
  inbound.close();
}

rt::Clock::time_point steady_deadline(std::chrono::system_clock::time_point deadline) {
  const auto left = deadline - std::chrono::system_clock::now();
  return rt::Clock::now() + std::chrono::duration_cast<rt::Clock::duration>(std::max(left, left.zero()));
}

class ContextGuildShareQueryHandler final : public GuildShareQueryHandler {
 public:
  explicit ContextGuildShareQueryHandler(std::shared_ptr<LinkedShareQueryContext> context)
      : context_(std::move(context)) {}
  rt::Awaitable<GuildSearchAnswer> answer_guild_search(GuildSearchRequest request) override {
    co_return co_await link_queries::answer_guild_search(context_, std::move(request));
  }
  rt::Awaitable<GuildBrowseAnswer> answer_guild_browse(GuildBrowseRequest request) override {
    co_return co_await link_queries::answer_guild_browse(context_, std::move(request));
  }

 private:
  std::shared_ptr<LinkedShareQueryContext> context_;
};

}  // namespace

rt::Awaitable<GuildSearchAnswer> answer_guild_search(std::shared_ptr<LinkedShareQueryContext> context,
                                                     GuildSearchRequest request) {
  const auto& cell = context->services().launch.search_limits;
  const auto limits = cell ? open_nap_settings::snapshot_limit_settings(*cell) : open_nap_settings::SearchLimitSettings{};
  if (guild_sharing_paused(*context) || !limits.remote_search_enabled) co_return kGuildSharingPaused;
  auto query = encoding::encode_cp932_text(request.query);
  if (!query) co_return kGuildNoCp932Form;
  protocol::WireMessage message{protocol::kSearchType, protocol::Bytes::from_string(std::move(*query))};
  auto decoded = protocol::decode_share_message(message);
  const protocol::ShareMessage* command = decoded.record();
  if (command == nullptr || !std::holds_alternative<protocol::SearchRequest>(*command)) co_return kGuildNotASearch;
  auto results = login_auth::launch_share_query_for_requester(context->services().launch, request.requester, "",
                                                              message, *command);
  if (!results) co_return kGuildNotASearch;
  auto [answers, receiver] = rt::mpsc::bounded<GuildSearchLines>(kGuildSearchLineBatches);
  // The local results first, then those of the linked servers when the requester has a name
  // to be shown under there.
  GuildSearchAnswerTask task{.results = std::move(*results),
                             .answers = std::move(answers),
                             .max_results = request.max_results,
                             .link_part = std::nullopt};
  if (request.presented_name) task.link_part = GuildSearchLinkPart{*request.presented_name, request.query};
  const rt::IoContextRef where = co_await rt::current_executor;
  rt::spawn(where, run_guild_search_answer(context, std::move(task)));
  co_return std::move(receiver);
}

rt::Awaitable<GuildBrowseAnswer> answer_guild_browse(std::shared_ptr<LinkedShareQueryContext> context,
                                                     GuildBrowseRequest request) {
  if (guild_sharing_paused(*context)) co_return kGuildSharingPaused;
  const auto& launch = context->services().launch;
  // The browsed user's presence carries its share count, read from the share store.
  auto targeting = [&launch, &request] { return login_auth::linked_browse_target(launch, request.browsed, request.requester); };
  const auto local = co_await rt::run_in_place(std::move(targeting));
  if (!local) co_return kGuildBrowseNotStarted;
  const rt::IoContextRef where = co_await rt::current_executor;
  if (local->kind == login_auth::LinkedBrowseTarget::Kind::Ignored) co_return kGuildBrowseIgnored;
  if (local->kind == login_auth::LinkedBrowseTarget::Kind::Found) {
    protocol::WireMessage message{protocol::kBrowseType, protocol::Bytes::copy_of(request.browsed)};
    auto launching = [&launch, &request, &message] {
      return login_auth::launch_share_query_for_requester(launch, request.requester, "", message,
                                                          protocol::BrowseRequest{request.browsed});
    };
    auto results = co_await rt::run_in_place(std::move(launching));
    if (!results) co_return kGuildBrowseNotStarted;
    auto [entries, entries_receiver] = rt::mpsc::bounded<GuildShareAnswer>(kGuildAnswerQueue);
    auto [end, end_receiver] = rt::oneshot::channel<GuildBrowseEnd>();
    rt::spawn(where, run_local_browse_for_guild(std::move(*results), std::move(entries), std::move(end),
                                                GuildBrowseEnd{local->display_name, local->address}));
    co_return GuildBrowseQueues{std::move(entries_receiver), std::move(end_receiver)};
  }

  const auto& directory = context->services().remote_users;
  auto found = directory ? directory->find_remote_user(request.browsed)
                         : decltype(directory->find_remote_user(request.browsed)){};
  if (!found || !*found) co_return kGuildBrowseUnreachable;
  const remote_user_directory::RemoteUser& user = **found;
  auto runtime = context->upgrade_link_runtime();
  if (!runtime || !request.presented_name) co_return kGuildBrowseUnreachable;
  auto nick = encoding::encode_cp932_text(request.browsed);
  if (!nick) co_return kGuildNoCp932Form;
  auto payload = prefix_payload_with_name(*request.presented_name, *nick);
  if (!payload) co_return kGuildNoCp932Form;
  auto inbound = open_inbound_browse(*context, *request.presented_name, user.link,
                                     static_cast<std::uint32_t>(user.server_id), kGuildAnswerQueue);
  if (!inbound) co_return kGuildBrowseRelayed;
  server_link::LinkFrame frame{protocol::kBrowseType, std::move(*payload)};
  auto sending = server_link::send_frame_on_link_route_locked(*runtime, static_cast<std::int32_t>(user.server_id),
                                                              user.link,
                                                              static_cast<std::uint32_t>(runtime->own_link_id()),
                                                              std::move(frame));
  const bool sent = co_await std::move(sending);
  if (!sent) {
    close_inbound_browse(*context, *request.presented_name);
    co_return kGuildBrowseUnreachable;
  }
  auto [entries, entries_receiver] = rt::mpsc::bounded<GuildShareAnswer>(kGuildAnswerQueue);
  auto [end, end_receiver] = rt::oneshot::channel<GuildBrowseEnd>();
  rt::spawn(where, relay_guild_browse_answers(context, *request.presented_name, steady_deadline(request.deadline),
                                              std::move(*inbound), std::move(entries), std::move(end)));
  co_return GuildBrowseQueues{std::move(entries_receiver), std::move(end_receiver)};
}

std::shared_ptr<GuildShareQueryHandler> install_guild_share_query(std::shared_ptr<LinkedShareQueryContext> context) {
  return std::make_shared<ContextGuildShareQueryHandler>(std::move(context));
}

}  // namespace korvane::link_queries
