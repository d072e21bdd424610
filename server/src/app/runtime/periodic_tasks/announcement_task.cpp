#include "app/runtime/periodic_tasks/announcement_task.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "state/announcements/announcement_delivery.hpp"
#include "message_types.hpp"
#include "commands/operator_notices/wallops/wallop_relay.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

constexpr char kRegisteredSubject = '\0';
constexpr char kNamedSubject = '\1';

std::int64_t announcement_unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

std::string announcement_subject(const session_registry::CommittedIdentity& identity) {
  std::string subject;
  if (identity.user_id) {
    subject.push_back(kRegisteredSubject);
    subject.append(identity.user_id->begin(), identity.user_id->end());
  } else {
    subject.push_back(kNamedSubject);
    subject += identity.display_name;
  }
  return subject;
}

}  // namespace

std::string announcement_text_with_crlf(std::string_view body) {
  std::string text;
  text.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r') {
      text += "\r\n";
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      text += "\r\n";
    } else {
      text.push_back(c);
    }
  }
  return text;
}

rt::Awaitable<void> deliver_announcement_once(const AnnouncementDelivery& delivery) {
  const auto settings = live_settings::read_announcement_settings(*delivery.settings);
  if (!settings.enabled || settings.body.empty() || !delivery.database) co_return;
  auto recipients = delivery.registry->collect_announcement_recipients();
  if (!recipients) co_return;
  // Users known through server links are reached through their link; without one there are none.
  const std::int64_t now = delivery.unix_now ? delivery.unix_now() : announcement_unix_now();
  const std::string text = announcement_text_with_crlf(settings.body);

  std::map<std::string, std::vector<const session_registry::RecipientSnapshot*>> sessions_by_user;
  std::vector<announcements::AnnouncementSubject> subjects;
  for (const auto& recipient : *recipients) {
    auto& sessions = sessions_by_user[recipient.identity.name_key];
    if (sessions.empty()) subjects.push_back({announcement_subject(recipient.identity), recipient.identity.name_key});
    sessions.push_back(&recipient);
  }
  auto claim = [database = *delivery.database, subjects = std::move(subjects), settings, now] {
    return announcements::claim_announcement_deliveries(database, subjects, settings.max_deliveries,
                                                        settings.interval_days, now, settings.revision);
  };
  std::vector<std::string> due;
  try {
    auto claimed = co_await rt::run_blocking(std::move(claim));
    if (!claimed) co_return;
    due = std::move(*claimed);
  } catch (const std::exception&) {
    co_return;
  }
  const auto limit = static_cast<std::size_t>(delivery.frame_limit);
  for (const std::string& name_key : due) {
    auto found = sessions_by_user.find(name_key);
    if (found == sessions_by_user.end()) continue;
    for (const auto* session : found->second) {
      auto frame = korvane::operator_notices::encode_relayed_text(protocol::kAnnouncementType, settings.sender, text,
                                                         session->identity.utf8_text, limit);
      if (!frame) continue;
      // A full or closed queue loses this delivery; it was counted all the same.
      (void)session_registry::try_send_user_egress(session->egress,
                                                   session_registry::EgressMessage::one_frame(std::move(*frame)));
    }
  }
}

rt::Awaitable<void> run_announcement_delivery_on(AnnouncementDelivery delivery, std::shared_ptr<TaskClock> clock) {
  auto shared = std::make_shared<const AnnouncementDelivery>(std::move(delivery));
  auto pass = [shared]() { return deliver_announcement_once(*shared); };
  co_await run_periodic(std::move(clock), kAnnouncementPeriod, rt::MissedTick::Burst, std::move(pass));
}

rt::Awaitable<void> run_announcement_delivery(SessionRuntimeContext context) {
  if (!context.session_registry) co_return;
  AnnouncementDelivery delivery;
  delivery.registry = context.session_registry;
  delivery.settings = context.cells.announcement;
  delivery.database = context.announcement_database ? context.announcement_database : context.database;
  delivery.frame_limit = context.frame_limit;
  co_await run_announcement_delivery_on(std::move(delivery), steady_task_clock());
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
