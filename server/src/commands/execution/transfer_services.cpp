#include "commands/execution/transfer_services.hpp"

#include <utility>

#include "state/channels/list/channel_list_service.hpp"
#include "state/observability/counters/activity_counters.hpp"
#include "state/observability/operation_log/operation_events.hpp"
#include "state/observability/operation_log/operation_log_start.hpp"
#include "commands/points/point_commands.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "storage/points/transfer_point_gate.hpp"
#include "rt/runtime/blocking.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::command_execution {
namespace {

// An accepted transfer as a transfer.accepted event of the running operation log.
class OperationLogTransferAccepted final : public p2p_transfer::TransferAcceptedLog {
 public:
  explicit OperationLogTransferAccepted(operation_log::OperationLog log) : log_(std::move(log)) {}

  bool record(std::string_view actor, std::string_view target, std::string_view file_label,
              operation_log::TransferTopology topology) override {
    operation_log::TransferAccepted event{std::string(actor), std::string(target), std::string(file_label), topology};
    return operation_log::record_operation_event(*log_, std::move(event)) == operation_log::kRecorded;
  }

 private:
  operation_log::OperationLog log_;
};

// Consent as the login keeps it: required or banned users may not take part in a transfer. The
// store is read on the blocking pool; a failed read lets the request go on.
class StoreTransferConsentCheck final : public p2p_transfer::TransferConsentCheck {
 public:
  StoreTransferConsentCheck(std::shared_ptr<login_consent::ConsentStore> store,
                            const open_nap_settings::ConsentSettings& settings)
      : store_(std::move(store)), settings_(open_nap_session::consent_store_settings(settings)) {}

  rt::Awaitable<bool> pending(std::string user_name) override {
    auto job = [store = store_, settings = settings_, name = std::move(user_name)] {
      const auto state = login_consent::consent_state_for_user(*store, settings, name);
      return state == login_consent::ConsentState::Required || state == login_consent::ConsentState::Banned;
    };
    co_return co_await rt::run_blocking(std::move(job));
  }

 private:
  std::shared_ptr<login_consent::ConsentStore> store_;
  login_consent::ConsentSettings settings_;
};

// The membership gate of searches, asked for a transfer: a requester of this server below
// Moderator must sit in a channel (with the force-enter exclusion, one that is no rule's). A
// linked requester is not this server's to judge.
class SettleTransferMembershipGate final : public p2p_transfer::TransferMembershipGate {
 public:
  SettleTransferMembershipGate(std::shared_ptr<user_services::ShareSettleContext> settle,
                               std::shared_ptr<channel_list::ChannelListService> channels)
      : settle_(std::move(settle)), channels_(std::move(channels)) {}

  p2p_transfer::MembershipVerdict check(const p2p_transfer::TransferRequester& requester,
                                        p2p_transfer::TransferRequestKind) override {
    if (!requester.session) return p2p_transfer::MembershipVerdict::Allow;
    const auto* registry = channels_ ? &channels_->registry : nullptr;
    switch (user_services::check_membership_gate(*settle_, registry, *requester.session, requester.level)) {
      case user_services::MembershipGate::Pass: return p2p_transfer::MembershipVerdict::Allow;
      case user_services::MembershipGate::Fail: return p2p_transfer::MembershipVerdict::Refuse;
      case user_services::MembershipGate::Unknown: break;
    }
    return p2p_transfer::MembershipVerdict::Failure;
  }

 private:
  std::shared_ptr<user_services::ShareSettleContext> settle_;
  std::shared_ptr<channel_list::ChannelListService> channels_;
};

// A queue request is checked as a download request is: the membership gate, the request limit
// and its flood action.
class TransferQueueRequestChecks final : public private_messages::QueueRequestChecks {
 public:
  TransferQueueRequestChecks(std::shared_ptr<const TransferServices> services,
                             std::shared_ptr<login_auth::LoginAuthService> accounts)
      : services_(std::move(services)), accounts_(std::move(accounts)) {}

  private_messages::MembershipGate membership_gate(const session_registry::SessionHandle& sender,
                                                   std::uint8_t level) override {
    const auto& gate = services_->relay.membership;
    if (!gate) return private_messages::MembershipGate::Pass;
    p2p_transfer::TransferRequester requester;
    requester.session = sender;
    requester.level = level;
    switch (gate->check(requester, p2p_transfer::TransferRequestKind::Download)) {
      case p2p_transfer::MembershipVerdict::Allow: return private_messages::MembershipGate::Pass;
      case p2p_transfer::MembershipVerdict::Refuse: return private_messages::MembershipGate::Fail;
      case p2p_transfer::MembershipVerdict::Failure: break;
    }
    return private_messages::MembershipGate::Unknown;
  }

  rt::Awaitable<bool> is_friend_user(std::string display_name) override {
    if (!accounts_) co_return false;
    auto asking = transfer_relays::is_friend_user(accounts_, std::move(display_name));
    co_return co_await std::move(asking);
  }

  private_messages::QueueLimitAnswer check_transfer_request_limit(std::string_view display_name, bool exempt,
                                                                  bool counted) override {
    const auto& limiter = services_->relay.limiter;
    if (!limiter) return {};
    const auto decision = limiter->check(display_name, exempt, counted);
    return {static_cast<std::uint8_t>(decision.verdict), decision.ban_minutes};
  }

  rt::Awaitable<private_messages::FrameList> apply_transfer_flood_action(private_messages::QueueLimitAnswer answer,
                                                                         std::string display_name) override {
    transfer_relays::TransferFloodAction action;
    action.kind = static_cast<transfer_relays::FloodActionKind>(answer.verdict);
    action.user_name = std::move(display_name);
    action.ban_minutes = answer.ban_minutes;
    action.reason = transfer_relays::FloodReason::Queue;
    auto acting = transfer_relays::apply_transfer_flood_action(services_->flood, std::move(action));
    auto notice = co_await std::move(acting);
    private_messages::FrameList frames;
    if (notice) frames.push_back(std::move(*notice));
    co_return frames;
  }

 private:
  std::shared_ptr<const TransferServices> services_;
  std::shared_ptr<login_auth::LoginAuthService> accounts_;
};

}  // namespace

std::shared_ptr<TransferServices> make_transfer_services(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                                         const login_handlers::LoginHandlerContext& handlers) {
  auto services = std::make_shared<TransferServices>();
  auto& relay = services->relay;
  relay.registry = runtime.session_registry;
  relay.remote_users = runtime.remote_users;
  relay.routes = runtime.return_routes;
  relay.links = runtime.link_runtime;
  relay.link_routes = runtime.link_route_hook;
  relay.limiter = std::make_shared<p2p_transfer::TransferRequestLimiter>(runtime.cells.transfer_request_limit);
  relay.level_names = runtime.cells.level_names;
  relay.locale = runtime.protocol_locale;
  relay.max_payload = static_cast<std::size_t>(runtime.frame_limit);
  relay.transfers_counter = observability::shared_minute_counter(runtime.activity, observability::Activity::Transfers);
  if (runtime.database) {
    relay.point_gate = std::make_shared<points::StoreTransferPointGate>(point_commands::point_rules_of(runtime, {}));
  }
  if (runtime.share_settle) {
    relay.membership = std::make_shared<SettleTransferMembershipGate>(runtime.share_settle, runtime.channels);
    // A session still settling after its login is still sending its initial share list.
    services->initial_shares_pending = [settle = runtime.share_settle](const session_registry::SessionHandle& session) {
      return user_services::is_share_settling(*settle, session);
    };
  }
  if (runtime.operation_store) {
    relay.accepted_log = std::make_shared<OperationLogTransferAccepted>(runtime.operation_store->log());
  }
  if (runtime.consent.store && runtime.consent.command_record) {
    relay.consent = std::make_shared<StoreTransferConsentCheck>(runtime.consent.store, *runtime.consent.command_record);
  }

  auto& flood = services->flood;
  flood.standing.notices = handlers.notices;
  flood.standing.directory = runtime.remote_users;
  flood.standing.accounts = runtime.login_auth;
  flood.standing.level_names = runtime.cells.level_names;
  flood.ban_store = runtime.database;
  flood.links = handlers.links;
  flood.address_window = handlers.reconnect_window;
  return services;
}

std::shared_ptr<private_messages::QueueRequestChecks> make_queue_request_checks(
    std::shared_ptr<const TransferServices> services, std::shared_ptr<login_auth::LoginAuthService> accounts) {
  return std::make_shared<TransferQueueRequestChecks>(std::move(services), std::move(accounts));
}

transfer_relays::TransferFloodAction flood_action_of(const p2p_transfer::TransferFloodVerdict& verdict, bool utf8) {
  transfer_relays::TransferFloodAction action;
  action.kind = static_cast<transfer_relays::FloodActionKind>(verdict.verdict);
  action.user_name = verdict.requester_name;
  action.utf8 = utf8;
  action.ban_minutes = verdict.ban_minutes;
  action.reason = transfer_relays::FloodReason::Download;
  return action;
}

}  // namespace korvane::command_execution
