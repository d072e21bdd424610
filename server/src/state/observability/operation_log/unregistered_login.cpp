#include "state/observability/operation_log/unregistered_login.hpp"

#include "base/json/value_tree.hpp"
#include "hex_text.hpp"
#include "rt/fatal.hpp"
#include "rt/sync/oneshot.hpp"
#include "rt/tasks/select.hpp"
#include "rt/tasks/time.hpp"
#include "state/observability/operation_log/redaction.hpp"
#include "state/observability/operation_log/unregistered_login_records.hpp"
#include "storage/audit/audit_events.hpp"

namespace korvane::operation_log {

AuditWriterHandle new_audit_writer_handle(audit::AuditEventSender sender, std::chrono::milliseconds timeout,
                                          std::shared_ptr<audit::AuditCounters> statistics, OperationLog log) {
  return AuditWriterHandle{std::move(sender), timeout,
                           statistics ? std::move(statistics) : std::make_shared<audit::AuditCounters>(),
                           std::move(log), std::make_shared<std::array<std::atomic<std::uint64_t>, 7>>()};
}

std::unique_ptr<ObservationRecords> build_unregistered_login_observation(
    const UnregisteredLoginObservation& observation) {
  auto millis = millis_of(observation.time_seconds, observation.time_nanoseconds);
  if (!millis) return nullptr;
  auto stamp = format_utc_millis(*millis);
  if (!stamp) return nullptr;
  const std::string request_id = encoding::format_hyphenated_uuid(observation.request_id);

  boost::json::object fields;
  fields["clientName"] = observation.client_name;
  if (observation.client_version) {
    fields["clientVersion"] = *observation.client_version;
  } else {
    fields["clientVersion"] = nullptr;
  }
  fields["localizedReason"] = observation.localized_reason;
  fields["originServer"] = observation.origin_server;
  fields["reasonKey"] = "unregistered_login_not_allowed";
  fields["requestId"] = request_id;
  fields["sourceIp"] = observation.source_ip;
  fields["username"] = observation.username;
  PendingOperationEvent pending{*stamp,
                                "login.unregistered_rejected",
                                "anonymous",
                                request_id,
                                std::move(fields),
                                static_cast<std::uint8_t>(OperationLevel::Warning),
                                static_cast<std::uint8_t>(OperationCategory::Login)};
  auto redacted = redact_operation_record(std::move(pending));
  if (!redacted) rt::fatal("fixed logger fields are redacted");
  auto details = json::write_sorted(boost::json::value(redacted->fields));
  if (!details) rt::fatal("redacted audit details are serializable");
  std::string target = "[REDACTED]";
  if (const auto* name = redacted->fields.if_contains("username"); name && name->is_string()) {
    target = std::string(name->as_string());
  }
  auto records = std::make_unique<ObservationRecords>();
  records->row = audit::QueuedAuditEvent{
      *stamp,
      "anonymous",
      std::string(audit::audit_action_text(audit::AuditAction::AuthenticationLoginUnregisteredRejected)),
      std::move(target),
      std::string(audit::audit_outcome_text(audit::AuditOutcome::Rejected)),
      std::move(*details),
      std::nullopt};
  records->event = std::move(*redacted);
  return records;
}

rt::Awaitable<std::expected<AppendReceipt, OperationLogError>> observe_unregistered_login(
    const AuditWriterHandle& handle, UnregisteredLoginObservation observation) {
  auto records = build_unregistered_login_observation(observation);
  if (!records) rt::fatal("validated login observation time");

  auto [reply, acknowledgement] = rt::oneshot::channel<audit::AuditWriteOutcome>();
  audit::QueuedAuditEvent queued = std::move(records->row);
  queued.reply.emplace(std::move(reply));
  AuditDelivery status = AuditDelivery::Stored;
  auto offer = handle.sender;  // a copy: the handle is shared by every login
  switch (offer.try_send(std::move(queued))) {
    case audit::AuditEventSender::Offer::Full: status = AuditDelivery::QueueFull; break;
    case audit::AuditEventSender::Offer::Closed: status = AuditDelivery::WriterGone; break;
    case audit::AuditEventSender::Offer::Queued: {
      auto won = co_await rt::select_biased(acknowledgement.recv_branch(),
                                            rt::sleep_branch(handle.acknowledgement_timeout));
      if (won.index() == 1) {
        status = AuditDelivery::TimedOut;
      } else if (auto& answer = std::get<0>(won); answer) {
        status = static_cast<AuditDelivery>(*answer);
      } else {
        status = AuditDelivery::ChannelClosed;
      }
      break;
    }
  }
  if (handle.statistics) (*handle.statistics)[static_cast<std::size_t>(status)].fetch_add(1);
  if (!handle.log) co_return std::unexpected(OperationLogError::StoreUnavailable);
  co_return append_operation_event(*handle.log, std::move(records->event), observation.time_seconds,
                                   observation.time_nanoseconds, static_cast<std::uint8_t>(status));
}

}  // namespace korvane::operation_log
