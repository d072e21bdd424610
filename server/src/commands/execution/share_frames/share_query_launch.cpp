#include "commands/execution/share_frames/share_query_launch.hpp"

#include <span>

#include <fmt/format.h>

#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/joins/keyword_autojoin.hpp"
#include "commands/points/point_commands.hpp"
#include "commands/linked/user_relay/link_browse_start.hpp"
#include "commands/linked/user_relay/link_user_messages.hpp"
#include "commands/transfers/link_forwards/link_forwards.hpp"
#include "links/queries/guild_browse.hpp"
#include "links/queries/linked_share_query_context.hpp"
#include "links/queries/remote_query_start.hpp"
#include "links/queries/search_relay.hpp"
#include "network/client_listener/session_log_context.hpp"
#include "rt/tasks/task.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::command_execution {
namespace {

// The search's point check and charge as the submission asks for it, without the command's
// handler slot while it waits for the store.
rt::Awaitable<std::optional<user_services::SearchPointRefusal>> share_search_point_check(
    std::shared_ptr<const ExecutionContext> context, handler_slot::HandlerSlotScope* slot,
    session_registry::SessionHandle session, std::optional<open_nap_settings::PointSettings> settings,
    points::PointDiagnostics diagnostics) {
  const auto answer = co_await point_commands::charge_session_search_points(
      context->runtime, std::move(session), std::move(settings), std::move(diagnostics), slot);
  if (!answer.refused) co_return std::nullopt;
  co_return user_services::SearchPointRefusal{answer.credit};
}

user_services::ShareQueryRequester share_query_requester(const session_registry::SessionHandle& session, bool utf8,
                                                         std::optional<std::uint32_t> address,
                                                         const session_registry::SessionProfile& profile) {
  user_services::ShareQueryRequester requester;
  requester.session = session;
  requester.name = profile.display_name;
  requester.level = profile.level;
  requester.utf8 = utf8;
  requester.address = address;
  requester.data_port = profile.data_port;
  requester.hides_error = profile.hides_error;
  return requester;
}

// Copies the one session's client text out of the registry's hold; the rest of its presence is
// not copied.
class ClientTextCopy final : public session_registry::SessionRegistry::HolderPresenceVisitor {
 public:
  explicit ClientTextCopy(std::string& client) : client_(client) {}
  void visit(std::size_t, session_registry::HolderPresence* presence) override {
    if (presence != nullptr) client_.assign(presence->secondary_text);
  }

 private:
  std::string& client_;
};

// The outcome of a submission: true when it answered or a worker took over (the sink is then
// dropped, the worker holding its own copy); false when it failed, with its line.
bool share_submission_taken(const ExecutionFrame& frame, const ShareFrameRequest& request,
                            user_services::ShareQueryOutcome outcome, ShareAnswerSink& sink) {
  if (outcome == user_services::ShareQueryOutcome::Failed) {
    const auto& registry = frame.runtime().session_registry;
    write_execution_line(frame, fmt::format("KORVANE_SHARE_QUERY_DEGRADED {} submit-failed message_type={}",
                                            registry ? open_nap_listener::format_session_log_context(
                                                           *registry, request.session)
                                                     : std::string("user=- ip=-"),
                                            request.frame.type));
    return false;
  }
  sink.reset();
  return true;
}

// The local part of a share command: the submission as it runs without links, answering into
// `answers`.
rt::Awaitable<user_services::ShareQueryOutcome> submit_local_share_query(
    const ExecutionFrame& frame, const ShareFrameRequest& request, protocol::ShareMessage parsed,
    session_registry::SessionProfile requester, std::optional<open_nap_settings::PointSettings> point_settings,
    shares::ShareAnswerSender answers) {
  const auto& query = frame.execution().share_query;
  auto who = share_query_who(frame, request.session, request.utf8, request.address, requester);
  user_services::SearchPointCheck points;
  if (request.frame.type == protocol::kSearchType) {
    points::PointDiagnostics diagnostics;
    if (frame.execution().write_line) diagnostics = frame.execution().write_line;
    points = [context = frame.context, slot = frame.slot, session = request.session,
              settings = std::move(point_settings),
              diagnostics] { return share_search_point_check(context, slot, session, settings, diagnostics); };
  }
  auto submitting = user_services::submit_share_query(*query, std::move(who), request.frame, std::move(parsed),
                                                      std::move(answers), std::move(points));
  co_return co_await std::move(submitting);
}

// The local part of a search that may also go to linked servers, and how it went.
struct LocalSharePart {
  const ExecutionFrame* frame = nullptr;
  const ShareFrameRequest* request = nullptr;
  protocol::ShareMessage parsed;
  session_registry::SessionProfile requester;
  std::optional<open_nap_settings::PointSettings> point_settings;
  std::optional<user_services::ShareQueryOutcome> outcome;  // none: not run
};

rt::Awaitable<std::optional<link_queries::LocalShareRun>> run_local_share_part(LocalSharePart& part) {
  auto [answers, results] = rt::mpsc::bounded<protocol::Bytes>(link_queries::kRelayedSearchQueue);
  auto submitting = submit_local_share_query(*part.frame, *part.request, part.parsed, part.requester,
                                             part.point_settings, std::move(answers));
  part.outcome = co_await std::move(submitting);
  if (*part.outcome == user_services::ShareQueryOutcome::Failed) co_return std::nullopt;
  co_return link_queries::LocalShareRun{std::move(results),
                                        *part.outcome == user_services::ShareQueryOutcome::Started};
}

// Passes a relayed search's frames to the requester's session as they come, until the stream
// or the session's queue closes. They go outside the command's answer queue, so that the session
// takes its next command while the linked servers still answer.
rt::Awaitable<void> forward_remote_stream(shares::RemoteQueryStream stream, session_registry::UserEgress egress) {
  while (true) {
    std::optional<protocol::Bytes> frames = co_await stream.recv();
    if (!frames) co_return;
    auto reserving = session_registry::reserve_egress_permit(egress);
    std::optional<session_registry::EgressPermit> permit = co_await std::move(reserving);
    if (!permit) {
      stream.close();
      co_return;
    }
    session_registry::send_user_egress_with_permit(
        std::move(*permit), egress.byte_budget,
        session_registry::EgressMessage::plain_frames(link_queries::split_encoded_frames(*frames)));
  }
}

// A browse of a user of a linked server goes to that server; true when it went.
rt::Awaitable<bool> browse_through_link(const ExecutionFrame& frame, const ShareFrameRequest& request,
                                        const session_registry::SessionProfile& requester, std::string nick) {
  const auto links = link_forwards::upgrade_link_runtime(frame.runtime().link_runtime);
  if (!links) co_return false;
  const auto router = links->user_message_router();
  auto browses = linked_user_relay::browse_plans_of_router(router.get());
  if (!browses) co_return false;
  linked_user_relay::LinkBrowseStart start{.browses = std::move(*browses),
                                           .links = links,
                                           .remote_users = frame.runtime().remote_users};
  auto starting = linked_user_relay::start_link_browse(std::move(start), request.session, requester, std::move(nick));
  const auto outcome = co_await std::move(starting);
  co_return outcome == linked_user_relay::LinkBrowseOutcome::Started;
}

// The remote part's frames forwarded to the requesting session until the stream closes; false
// when the session is gone.
bool forward_stream_to_session(const ExecutionFrame& frame, const ShareFrameRequest& request,
                               shares::RemoteQueryStream stream, rt::IoContextRef where) {
  const auto& registry = frame.runtime().session_registry;
  if (!registry) return false;
  auto snapshot = registry->snapshot_session(request.session);
  if (!snapshot || !*snapshot) return false;
  auto forwarding = rt::spawn(where, forward_remote_stream(std::move(stream), (*snapshot)->egress));
  (void)forwarding;  // runs until the stream closes
  return true;
}

}  // namespace

user_services::ShareQueryRequester share_query_who(const ExecutionFrame& frame,
                                                   const session_registry::SessionHandle& session, bool utf8,
                                                   std::optional<std::uint32_t> address,
                                                   const session_registry::SessionProfile& profile) {
  auto who = share_query_requester(session, utf8, address, profile);
  // The completed search names the client the user logged in with.
  const auto& query = frame.execution().share_query;
  if (query && query->operation_log && frame.runtime().session_registry) {
    ClientTextCopy copy(who.client);
    (void)frame.runtime().session_registry->visit_holder_presences(std::span(&session, 1), copy);
  }
  return who;
}

rt::Awaitable<bool> launch_share_query(const ExecutionFrame& frame, const ShareFrameRequest& request,
                                       protocol::ShareMessage parsed, session_registry::SessionProfile requester,
                                       std::optional<open_nap_settings::PointSettings> point_settings,
                                       ShareAnswerSink& sink) {
  const auto& query = frame.execution().share_query;
  if (!query || !sink) co_return false;
  if (auto linked = link_queries::linked_query_context(frame.runtime().linked_share_query);
      linked && std::holds_alternative<protocol::SearchRequest>(parsed)) {
    LocalSharePart local{&frame, &request, parsed, requester, point_settings};
    shares::RemoteQueryStart start{request.session, requester, request.frame, parsed, request.utf8};
    link_queries::LocalShareRunner run_local = [&local] { return run_local_share_part(local); };
    auto starting = link_queries::start_remote_search(*linked, std::move(start), std::move(run_local));
    std::optional<shares::RemoteQueryStream> stream = co_await std::move(starting);
    if (local.outcome == user_services::ShareQueryOutcome::Failed) {
      (void)share_submission_taken(frame, request, *local.outcome, sink);
      co_return false;
    }
    if (stream) {
      const rt::IoContextRef where = co_await rt::current_executor;
      if (forward_stream_to_session(frame, request, std::move(*stream), where)) {
        sink.reset();
        co_return true;
      }
    }
    // Not relayed and not run: the command runs locally as if there were no links.
  }
  if (const auto* browse = std::get_if<protocol::BrowseRequest>(&parsed)) {
    const bool started = co_await browse_through_link(frame, request, requester, browse->user_name);
    if (started) {
      // The answers reach the session through the link's user deliveries.
      sink.reset();
      co_return true;
    }
    // A user of a guild peer: the answers come through the guild browse's stream and deliveries.
    if (auto linked = link_queries::linked_query_context(frame.runtime().linked_share_query)) {
      shares::RemoteQueryStart start{request.session, requester, request.frame, parsed, request.utf8};
      auto starting = link_queries::start_guild_browse(std::move(linked), std::move(start));
      std::optional<shares::RemoteQueryStream> stream = co_await std::move(starting);
      const rt::IoContextRef where = co_await rt::current_executor;
      if (stream && forward_stream_to_session(frame, request, std::move(*stream), where)) {
        sink.reset();
        co_return true;
      }
    }
  }
  auto answers = *sink;
  const auto outcome = co_await submit_local_share_query(frame, request, std::move(parsed), std::move(requester),
                                                         std::move(point_settings), std::move(answers));
  co_return share_submission_taken(frame, request, outcome, sink);
}

rt::Awaitable<bool> launch_share_hash_find(const ExecutionFrame& frame, const ShareFrameRequest& request,
                                           ShareAnswerSink& sink) {
  const auto& query = frame.execution().share_query;
  const auto& registry = frame.runtime().session_registry;
  if (!query || !sink || !registry) co_return false;
  auto profile = registry->read_session_profile(request.session);
  if (!profile || !*profile) co_return false;
  auto who = share_query_requester(request.session, request.utf8, request.address, **profile);
  who.consent_blocked = co_await share_consent_restricted(frame, request.session);
  auto answers = *sink;
  const auto outcome =
      co_await user_services::run_hash_find(*query, std::move(who), request.frame, std::move(answers));
  co_return share_submission_taken(frame, request, outcome, sink);
}

rt::Awaitable<void> hand_keyword_autojoin(const ExecutionFrame& frame, session_registry::SessionHandle session,
                                          std::vector<std::string> counted_names) {
  // The names are the decoder's canonical CP932 bytes, whatever the session speaks.
  co_await channel_joins::run_keyword_autojoin(frame.runtime(), std::move(session), std::move(counted_names), false,
                                               frame.execution().write_line);
}

const channel_membership::ChannelRegistry* share_frame_channels(const ExecutionFrame& frame) {
  const auto& channels = frame.runtime().channels;
  return channels ? &channels->registry : nullptr;
}

}  // namespace korvane::command_execution
