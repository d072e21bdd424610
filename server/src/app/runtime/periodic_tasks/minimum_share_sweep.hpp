#pragma once
// The minimum-share sweep: every 30 s (the first pass at once, late passes caught up) users of
// level Leech or User who have been online longer than the grace time and share less than the
// configured minimum are disconnected (the ban rule) or demoted to Leech (the leech rule). Each
// is told why and the operators get a notice. Friend accounts are never touched; a user whose
// account or friend mark cannot be read this pass is left for the next pass. Users whose share
// list is still arriving are left alone until it settles. Without share storage the sweep does
// nothing.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/record/open_nap_settings.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/session_registry.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {

inline constexpr std::chrono::seconds kMinimumSharePeriod{30};

enum class MinimumShareAction : std::uint8_t { None, Disconnect, Leech };

struct MinimumShareVerdict {
  MinimumShareAction action = MinimumShareAction::None;
  bool files_reason = false;  // the fired rule has a file minimum that the user is below; else the size
  std::uint64_t required_files = 0;
  std::uint64_t required_bytes = 0;
  friend bool operator==(const MinimumShareVerdict&, const MinimumShareVerdict&) = default;
};

// The ban rule first, then the leech rule; a rule is set when one of its minimums is.
MinimumShareVerdict judge_minimum_share(const open_nap_settings::OpenNapSettings& settings, std::uint64_t files,
                                        std::uint64_t bytes);

// One user as the sweep sees it: its sessions in registry order.
struct MinimumShareCandidate {
  std::string name_key;
  std::string display_name;
  std::uint8_t level = 0;          // of the first session
  std::uint64_t earliest_login = 0;  // Unix seconds
  std::vector<session_registry::SessionSnapshot> sessions;
};

// Users whose first session is Leech or User and who have been online for more than `grace`
// seconds (a login in the future counts as 0 seconds).
std::vector<MinimumShareCandidate> minimum_share_candidates(std::vector<session_registry::SessionSnapshot> sessions,
                                                            std::uint64_t now, std::uint64_t grace);

// What the sweep asks of the share storage.
class MinimumShareStorage {
 public:
  virtual ~MinimumShareStorage() = default;
  // The committed files and bytes of the user's sessions; none when they cannot be read.
  virtual rt::Awaitable<std::optional<std::pair<std::uint64_t, std::uint64_t>>> read_session_share_counts(
      std::vector<session_registry::SessionHandle> sessions) = 0;
  // True while the session's share list is still being uploaded or settling.
  virtual bool check_minimum_share_activity(const session_registry::SessionHandle& session, std::uint64_t files,
                                            std::uint64_t bytes, std::uint64_t now, std::uint64_t settle) = 0;
  // Drops the settle tracking older than `age_limit` seconds.
  virtual void prune_minimum_share_tracking(std::uint64_t now, std::uint64_t age_limit) = 0;
};

// The sweep's view of the running share database: the committed totals of a user's sessions, and
// whether a session's list is still arriving. A session is active while share work it took in
// is not yet written (the share runtime's session table), or while its (files, bytes) pair
// changed less than the settle window ago and its last share frame (the share-activity stamps,
// Unix seconds) is less than kRecentShareActivitySecs old. Without a stamp table the pair's
// change alone decides.
inline constexpr std::uint64_t kRecentShareActivitySecs = 10;

class ShareRuntimeMinimumShareStorage final : public MinimumShareStorage {
 public:
  explicit ShareRuntimeMinimumShareStorage(std::shared_ptr<shares::ShareRuntime> runtime,
                                           std::shared_ptr<user_services::SessionStamps> stamps = nullptr);

  rt::Awaitable<std::optional<std::pair<std::uint64_t, std::uint64_t>>> read_session_share_counts(
      std::vector<session_registry::SessionHandle> sessions) override;
  bool check_minimum_share_activity(const session_registry::SessionHandle& session, std::uint64_t files,
                                    std::uint64_t bytes, std::uint64_t now, std::uint64_t settle) override;
  void prune_minimum_share_tracking(std::uint64_t now, std::uint64_t age_limit) override;

 private:
  struct Seen {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t since = 0;
  };
  std::shared_ptr<shares::ShareRuntime> runtime_;
  std::shared_ptr<user_services::SessionStamps> stamps_;
  rt::Mutex<std::map<session_registry::SessionHandle, Seen>> seen_;
};

// Whether the user is a friend account.
enum class FriendStanding : std::uint8_t { NotRegistered, NotFriend, Friend, Unknown };

struct MinimumShareSweep {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  // The stored settings; none when they cannot be read.
  std::function<rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>>()> read_settings;
  std::shared_ptr<MinimumShareStorage> storage;  // none: no share storage
  std::function<rt::Awaitable<FriendStanding>(std::string name_key)> friend_standing;
  korvane::operator_notices::NoticeDeliveryContext notices;
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;
  // Gives the user's channel memberships the new level; false when that failed. None: the
  // channels are not told.
  std::function<bool(std::string_view name_key, std::uint8_t level)> project_channel_member_level;
  std::function<std::uint64_t()> unix_now;
  std::ostream* diagnostics = nullptr;  // standard error when null
};

// One pass; the number of users disconnected.
rt::Awaitable<std::uint64_t> sweep_minimum_share_once(const MinimumShareSweep& sweep);
rt::Awaitable<void> run_minimum_share_sweep_on(MinimumShareSweep sweep, std::shared_ptr<TaskClock> clock);
rt::Awaitable<void> run_minimum_share_sweep(SessionRuntimeContext context);

}  // namespace korvane::runtime_bootstrap::periodic_tasks
