#include "commands/linked/user_relay/link_user_messages.hpp"

#include <array>
#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/serve_support/wire_text_conversion.hpp"
#include "commands/linked/user_relay/link_browse_start.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "links/queries/active_searches.hpp"
#include "links/queries/search_relay.hpp"
#include "rt/tasks/task.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "settings/record/settings_text_rules.hpp"
#include "state/observability/process_figures/process_figures.hpp"
#include "wire_text.hpp"

namespace korvane::linked_user_relay {
namespace {

using session_registry::DeliveryOutcome;

constexpr std::uint16_t kPingType = 751;
constexpr std::uint16_t kPongType = 752;
constexpr std::uint16_t kDataPortErrorType = 626;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kErrorType = 403;
constexpr std::array<std::uint16_t, 6> kP2pAnswerTypes{204, 206, 501, 607, 609, 642};

bool is_ping_type(std::uint16_t type) { return type == kPingType || type == kPongType; }

// The remote user the text's first word names, when the source link owns it.
std::optional<remote_user_directory::RemoteUser> sender_of_link(const LinkedMessageContext& context,
                                                                const LinkSource& source, std::string_view text) {
  const std::string_view sender = open_nap_settings::first_word(text);
  if (sender.empty() || !context.lookup.directory) return std::nullopt;
  auto found = context.lookup.directory->find_remote_user(sender);
  if (!found || !*found) return std::nullopt;
  if ((*found)->link != source.generation || static_cast<std::uint32_t>((*found)->server_id) != source.link_id) {
    return std::nullopt;
  }
  return std::move(**found);
}

// A ping, pong or data-port error for a user who is not here goes on when its sender belongs to
// the source link and something takes it.
bool relayed_onward(const LinkUserMessageContext& context, const LinkSource& source, std::uint32_t value,
                    std::string_view target, std::string_view key, const protocol::WireMessage& message) {
  if (!context.relay_ping) return false;
  const auto& registry = context.messages.lookup.registry;
  const auto primary = registry->snapshot_primary_session_of_user(key);
  if (!primary || *primary) return false;
  const auto text = protocol::decode_wire_text(message.payload.view(), source.utf8);
  if (!text) return false;
  const auto parts = session_registry::split_first_word(*text);
  const std::string first = parts ? parts->first : *text;
  const std::string rest = parts ? parts->second : std::string();
  if (!sender_of_link(context.messages, source, first)) return false;
  return context.relay_ping(source, message.type, first, target, value, rest);
}

rt::Awaitable<void> release_searches_of_link(std::shared_ptr<link_queries::LinkedShareQueryContext> searches,
                                             server_link::LinkGeneration generation) {
  co_await link_queries::forget_withdrawn_link(*searches, generation);
}

class LinkedUserMessageRouter final : public server_link::LinkUserMessageRouter {
 public:
  explicit LinkedUserMessageRouter(LinkUserMessageContext context) : context_(std::move(context)) {}

  rt::Awaitable<void> route_user_message(server_link::LinkUserDelivery delivery) override {
    const LinkSource source{delivery.source_link_id, delivery.generation, delivery.utf8};
    if (is_p2p_answer_type(delivery.message.type)) {
      auto relaying = relay_p2p_from_link(context_, source, std::move(delivery.user), std::move(delivery.message));
      (void)co_await std::move(relaying);
      co_return;
    }
    auto routing = route_link_user_message(context_, source, delivery.source_link_id, std::move(delivery.user),
                                           std::move(delivery.message));
    (void)co_await std::move(routing);
  }

  rt::Awaitable<void> link_withdrawn(server_link::LinkGeneration generation) override {
    // The ends may wait for the requesters' queues: they go on in a task of their own.
    const rt::IoContextRef where = co_await rt::current_executor;
    std::set<std::uint64_t> generations{generation};
    auto ending = rt::spawn(where, finish_browses_of_link_generations(context_.browses, std::move(generations)));
    (void)ending;
    if (context_.searches) {
      auto releasing = rt::spawn(where, release_searches_of_link(context_.searches, generation));
      (void)releasing;
    }
  }

  const ResponsePlanContext& browses() const { return context_.browses; }
  const std::shared_ptr<link_queries::LinkedShareQueryContext>& searches() const { return context_.searches; }

 private:
  LinkUserMessageContext context_;
};

}  // namespace

std::shared_ptr<server_link::LinkUserMessageRouter> new_link_user_message_router(LinkUserMessageContext context) {
  return std::make_shared<LinkedUserMessageRouter>(std::move(context));
}

std::optional<ResponsePlanContext> browse_plans_of_router(const server_link::LinkUserMessageRouter* router) {
  const auto* ours = dynamic_cast<const LinkedUserMessageRouter*>(router);
  if (ours == nullptr) return std::nullopt;
  return ours->browses();
}

rt::Awaitable<void> end_linked_requests_of_ended_session(std::shared_ptr<server_link::LinkUserMessageRouter> router,
                                                         std::string nickname,
                                                         session_registry::SessionHandle session) {
  const auto* ours = dynamic_cast<const LinkedUserMessageRouter*>(router.get());
  if (ours == nullptr) co_return;
  (void)drop_response_plan_of_ended_session(ours->browses(), nickname, session);
  if (const auto& searches = ours->searches()) {
    auto closing = link_queries::close_search_of_ended_session(
        *searches, link_queries::make_search_key(encoding::lowercase_chars(nickname), session));
    co_await std::move(closing);
  }
}

bool is_p2p_answer_type(std::uint16_t type) { return std::ranges::find(kP2pAnswerTypes, type) != kP2pAnswerTypes.end(); }

p2p_transfer::LinkIdentity link_identity_of(const LinkSource& source) {
  return p2p_transfer::LinkIdentity{source.generation, source.link_id};
}

rt::Awaitable<DeliveryOutcome> route_link_user_message(LinkUserMessageContext context, LinkSource source,
                                                       std::uint32_t value, std::string user,
                                                       protocol::WireMessage message) {
  const auto& lookup = context.messages.lookup;
  if (!lookup.registry) co_return DeliveryOutcome::Undeliverable;
  const auto target = protocol::decode_wire_text(user, source.utf8);
  if (!target) co_return DeliveryOutcome::Undeliverable;
  const std::string key = encoding::lowercase_chars(*target);
  const std::uint16_t type = message.type;

  if ((is_ping_type(type) || type == kDataPortErrorType) &&
      relayed_onward(context, source, value, *target, key, message)) {
    co_return DeliveryOutcome::Delivered;
  }
  if (is_ping_type(type)) {
    const auto text = protocol::decode_wire_text(message.payload.view(), source.utf8);
    if (!text) co_return DeliveryOutcome::Undeliverable;
    const auto sender = sender_of_link(context.messages, source, *text);
    if (!sender) co_return DeliveryOutcome::Undeliverable;
    if (type == kPingType && sender->level < session_registry::kLevelModerator) {
      const auto ignored = lookup.registry->user_ignores_name(key, sender->nickname);
      if (ignored && *ignored) co_return DeliveryOutcome::Delivered;
    }
  }

  switch (type) {
    case kPingType:
    case kPongType:
    case kErrorType:
    case kNoticeType:
      co_return session_registry::deliver_text_to_user_sessions(lookup.delivery(), key, message.payload.view(),
                                                                source.utf8, type);
    case protocol::kPrivateMessageType:
      co_return deliver_linked_private_message(context.messages, source, *target, message.payload.view());
    case protocol::kBrowseResultType:
    case protocol::kBrowseEndType: {
      // A guild peer's user browses through this server under its alias: the linked server's
      // answers go back to that browse, not to a user of this server.
      if (context.searches) {
        const auto text = serve_support::transcode_wire_text(message.payload.view(), source.utf8, true);
        auto frame = protocol::encode_frame_bytes(type, text.value_or(std::string()), context.searches->max_payload());
        if (text && frame) {
          auto offering = link_queries::offer_inbound_browse_answer(*context.searches, *target, source.generation,
                                                                    source.link_id, std::move(*frame));
          if (co_await std::move(offering)) co_return DeliveryOutcome::Delivered;
        }
      }
      if (context.console_routes) {
        const auto offered = p2p_transfer::forward_linked_browse_response(*context.console_routes, key,
                                                                          link_identity_of(source), source.utf8, message);
        if (offered == p2p_transfer::kBrowseResultForwarded) co_return DeliveryOutcome::Delivered;
        if (offered == p2p_transfer::kBrowseResultRefused) co_return DeliveryOutcome::Undeliverable;
      }
      auto taking = take_browse_answer(context.browses, key, link_identity_of(source), std::move(message));
      co_return co_await std::move(taking);
    }
    default:
      break;
  }
  co_return user_lookup::deliver_frame_to_user_sessions(lookup, key, message);
}

rt::Awaitable<DeliveryOutcome> relay_p2p_from_link(LinkUserMessageContext context, LinkSource source, std::string user,
                                                   protocol::WireMessage message) {
  const auto& lookup = context.messages.lookup;
  if (!is_p2p_answer_type(message.type) || !lookup.registry) co_return DeliveryOutcome::Undeliverable;
  const auto target = protocol::decode_wire_text(user, source.utf8);
  if (!target) co_return DeliveryOutcome::Undeliverable;
  const std::string key = encoding::lowercase_chars(*target);
  auto sessions = p2p_transfer::select_answer_sessions(lookup, key, source.utf8, message);
  if (!sessions) co_return DeliveryOutcome::Undeliverable;
  if (sessions->empty()) {
    const auto text = protocol::decode_wire_text(message.payload.view(), source.utf8);
    if (!text || !context.relay_transfer) co_return DeliveryOutcome::Offline;
    co_return context.relay_transfer(source, *target, message.type, *text) ? DeliveryOutcome::Forwarded
                                                                  : DeliveryOutcome::Offline;
  }
  // Named here: the deliveries keep a reference to it while they run.
  const session_registry::DeliveryContext delivery = lookup.delivery();
  auto overall = DeliveryOutcome::Offline;
  for (auto& session : *sessions) {
    const bool to_utf8 = session.identity.utf8_text;
    auto text = serve_support::transcode_wire_text(message.payload.view(), source.utf8, to_utf8);
    if (!text) {
      observability::write_line_or_stderr(
          context.messages.write_line,
          fmt::format("KORVANE_P2P_DELIVERY_DEGRADED error_id=linked-response-encoding-failed type={} "
                      "source_handle=LegacyServerHandle({}) source_generation=LinkGeneration({})",
                      message.type, source.link_id, source.generation));
      overall = session_registry::combine_delivery_outcomes(overall, DeliveryOutcome::Undeliverable);
      continue;
    }
    std::string name_key = session.identity.name_key;
    const session_registry::SessionHandle handle = session.share_key;
    session_registry::DeliveryTarget local = session_registry::LocalTarget{std::move(session), std::move(name_key), handle};
    protocol::WireMessage copy{message.type, protocol::Bytes::from_string(std::move(*text))};
    auto delivering = session_registry::deliver_to_user(delivery, std::move(local), std::move(copy));
    const DeliveryOutcome outcome = co_await std::move(delivering);
    overall = session_registry::combine_delivery_outcomes(overall, outcome);
  }
  co_return overall;
}

}  // namespace korvane::linked_user_relay
