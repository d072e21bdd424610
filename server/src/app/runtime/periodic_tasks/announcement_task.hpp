#pragma once
// The announcement delivery: once a minute (the first pass at once, late passes caught up) the
// configured announcement goes as message 628 to every user who is due for it. Deliveries are
// counted per user in announcement_delivery before anything is sent, so the limits hold across
// reconnections and restarts. A registered user is counted by account, others by name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "settings/control/live_cells.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr std::chrono::seconds kAnnouncementPeriod{60};

// Every line break (CR LF, a lone CR or a lone LF) as CR LF.
std::string announcement_text_with_crlf(std::string_view body);

struct AnnouncementDelivery {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<rt::Mutex<open_nap_settings::AnnouncementSettings>> settings;
  std::optional<db::MainDatabase> database;
  std::uint64_t frame_limit = 0;
  std::function<std::int64_t()> unix_now;
};

// One pass.
rt::Awaitable<void> deliver_announcement_once(const AnnouncementDelivery& delivery);
rt::Awaitable<void> run_announcement_delivery_on(AnnouncementDelivery delivery, std::shared_ptr<TaskClock> clock);
rt::Awaitable<void> run_announcement_delivery(SessionRuntimeContext context);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
