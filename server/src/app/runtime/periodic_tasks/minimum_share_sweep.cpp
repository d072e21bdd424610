#include "app/runtime/periodic_tasks/minimum_share_sweep.hpp"

#include <algorithm>
#include <iostream>
#include <limits>
#include <utility>

#include "frame.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "app/runtime/periodic_tasks/housekeeping_task.hpp"
#include "rt/runtime/blocking.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks {
namespace {

using open_nap_settings::MinShareCombination;

constexpr std::uint8_t kSweepLeechLevel = 0;
constexpr std::uint8_t kSweepUserLevel = 1;
constexpr std::uint64_t kBytesPerMegabyte = 1048576;

struct MinimumShareRule {
  std::optional<std::uint64_t> files;
  std::optional<std::uint64_t> bytes;
  MinShareCombination combination = MinShareCombination::either;
};

// Whether the rule is missed, and whether the file minimum is one of the causes.
std::optional<bool> rule_missed(const MinimumShareRule& rule, std::uint64_t files, std::uint64_t bytes) {
  const bool below_files = rule.files && files < *rule.files;
  const bool below_bytes = rule.bytes && bytes < *rule.bytes;
  bool missed = false;
  if (rule.files && rule.bytes) {
    missed = rule.combination == MinShareCombination::both ? below_files && below_bytes : below_files || below_bytes;
  } else {
    missed = below_files || below_bytes;
  }
  if (!missed) return std::nullopt;
  return below_files;
}

std::uint64_t sweep_unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
}

std::ostream& sweep_out(const MinimumShareSweep& sweep) { return sweep.diagnostics ? *sweep.diagnostics : std::cerr; }

void tell_user_why(const MinimumShareSweep& sweep, const MinimumShareCandidate& candidate,
                   const MinimumShareVerdict& verdict, std::uint64_t files, std::uint64_t bytes) {
  for (const auto& session : candidate.sessions) {
    const bool utf8 = session.identity.utf8_text;
    auto text = verdict.files_reason
                    ? protocol_text::render_min_share_files_text(sweep.notices.locale, utf8, verdict.required_files, files)
                    : protocol_text::render_min_share_size_text(sweep.notices.locale, utf8, verdict.required_bytes, bytes);
    if (!text) continue;
    auto frame = protocol::encode_error_message(*text, sweep.notices.max_payload);
    if (!frame) continue;
    (void)session_registry::try_send_user_egress(session.egress,
                                                 session_registry::EgressMessage::one_frame(std::move(*frame)));
  }
}

void disconnect_candidate(const MinimumShareSweep& sweep, const MinimumShareCandidate& candidate,
                          const MinimumShareVerdict& verdict, std::uint64_t files, std::uint64_t bytes) {
  korvane::operator_notices::OperatorNotice notice{.kind = korvane::operator_notices::NoticeKind::minShareKill,
                                          .actor_is_user = false,
                                          .actor = sweep.notices.server_name.name(),
                                          .target = candidate.display_name,
                                          .fields = {}};
  if (verdict.files_reason) {
    korvane::operator_notices::add_notice_field_owned(notice, korvane::operator_notices::NoticeField::files, std::to_string(files));
  } else {
    korvane::operator_notices::add_notice_field_owned(notice, korvane::operator_notices::NoticeField::size,
                                             std::to_string(bytes / kBytesPerMegabyte) + " MB");
  }
  const std::string text = protocol_text::render_min_share_disconnect_text(
      sweep.notices.locale, verdict.files_reason, sweep.notices.server_name.name(), candidate.display_name, files, bytes);
  korvane::operator_notices::send_ghost_notice(sweep.notices, text, std::move(notice));
  for (const auto& session : candidate.sessions) session_registry::raise_stop_signal(session.egress);
}

void demote_candidate(const MinimumShareSweep& sweep, const MinimumShareCandidate& candidate) {
  bool changed = false;
  for (const auto& session : candidate.sessions) {
    auto demoted = sweep.registry->demote_session_to_leech(session.share_key);
    if (!demoted) {
      sweep_out(sweep) << "KORVANE_MIN_SHARE_DEGRADED leech-demotion\n" << std::flush;
      continue;
    }
    changed = changed || *demoted == session_registry::LeechDemotion::Demoted;
  }
  if (!changed) return;
  if (sweep.project_channel_member_level &&
      !sweep.project_channel_member_level(candidate.name_key, kSweepLeechLevel)) {
    sweep_out(sweep) << "KORVANE_MIN_SHARE_DEGRADED channel-member-level-projection\n" << std::flush;
  }
  const std::string level_name =
      sweep.level_names ? user_lookup::level_display_name(*sweep.level_names, kSweepLeechLevel)
                        : std::string(open_nap_settings::kBuiltInLevelNames[kSweepLeechLevel]);
  const std::string text = protocol_text::render_level1_text(sweep.notices.locale, sweep.notices.server_name.name(),
                                                             candidate.display_name, kSweepLeechLevel, level_name);
  korvane::operator_notices::OperatorNotice notice{.kind = korvane::operator_notices::NoticeKind::levelChange,
                                          .actor_is_user = false,
                                          .actor = sweep.notices.server_name.name(),
                                          .target = candidate.display_name,
                                          .fields = {}};
  korvane::operator_notices::add_notice_field_owned(notice, korvane::operator_notices::NoticeField::level, level_name + " (0)");
  korvane::operator_notices::send_level_wallop(sweep.notices, text, std::move(notice));
}

}  // namespace

MinimumShareVerdict judge_minimum_share(const open_nap_settings::OpenNapSettings& settings, std::uint64_t files,
                                        std::uint64_t bytes) {
  const MinimumShareRule ban{settings.min_share_ban_files, settings.min_share_ban_bytes,
                             settings.min_share_ban_combination};
  const MinimumShareRule leech{settings.min_share_leech_files, settings.min_share_leech_bytes,
                               settings.min_share_leech_combination};
  const std::pair<const MinimumShareRule*, MinimumShareAction> rules[] = {{&ban, MinimumShareAction::Disconnect},
                                                                          {&leech, MinimumShareAction::Leech}};
  for (const auto& [rule, action] : rules) {
    const auto missed = rule_missed(*rule, files, bytes);
    if (!missed) continue;
    return MinimumShareVerdict{action, *missed, rule->files.value_or(0), rule->bytes.value_or(0)};
  }
  return MinimumShareVerdict{};
}

std::vector<MinimumShareCandidate> minimum_share_candidates(std::vector<session_registry::SessionSnapshot> sessions,
                                                            std::uint64_t now, std::uint64_t grace) {
  std::vector<MinimumShareCandidate> users;
  for (auto& session : sessions) {
    if (users.empty() || users.back().name_key != session.identity.name_key) {
      MinimumShareCandidate user;
      user.name_key = session.identity.name_key;
      user.display_name = session.identity.display_name;
      user.level = session.identity.level;
      user.earliest_login = session.login_time;
      users.push_back(std::move(user));
    }
    auto& user = users.back();
    user.earliest_login = std::min(user.earliest_login, session.login_time);
    user.sessions.push_back(std::move(session));
  }
  std::erase_if(users, [&](const MinimumShareCandidate& user) {
    const std::uint64_t online = now > user.earliest_login ? now - user.earliest_login : 0;
    return (user.level != kSweepLeechLevel && user.level != kSweepUserLevel) || online <= grace;
  });
  return users;
}

rt::Awaitable<std::uint64_t> sweep_minimum_share_once(const MinimumShareSweep& sweep) {
  const std::uint64_t now = sweep.unix_now ? sweep.unix_now() : sweep_unix_now();
  std::uint64_t removed = 0;
  auto settings = co_await sweep.read_settings();
  if (!settings) co_return removed;
  const bool ban_set = settings->min_share_ban_files || settings->min_share_ban_bytes;
  const bool leech_set = settings->min_share_leech_files || settings->min_share_leech_bytes;
  if ((!ban_set && !leech_set) || !sweep.storage) co_return removed;
  auto sessions = sweep.registry->snapshot_all_sessions();
  if (!sessions) co_return removed;
  const auto candidates = minimum_share_candidates(std::move(*sessions), now, settings->min_share_grace_secs);
  const std::uint64_t settle = settings->login_timeout.seconds;
  std::uint64_t age_limit = 0;
  if (__builtin_add_overflow(settle, settings->min_share_grace_secs, &age_limit)) {
    age_limit = std::numeric_limits<std::uint64_t>::max();
  }
  sweep.storage->prune_minimum_share_tracking(now, age_limit);

  for (const auto& candidate : candidates) {
    std::vector<session_registry::SessionHandle> handles;
    for (const auto& session : candidate.sessions) handles.push_back(session.share_key);
    auto counts = co_await sweep.storage->read_session_share_counts(std::move(handles));
    if (!counts) continue;
    const auto [files, bytes] = *counts;
    bool active = false;
    for (const auto& session : candidate.sessions) {
      active = sweep.storage->check_minimum_share_activity(session.share_key, files, bytes, now, settle) || active;
    }
    if (active) continue;
    const MinimumShareVerdict verdict = judge_minimum_share(*settings, files, bytes);
    if (verdict.action == MinimumShareAction::None) continue;
    // A friend is never touched; when it cannot be told whether the user is one, the user waits
    // for the next pass rather than risk acting on a friend.
    FriendStanding standing = FriendStanding::NotRegistered;
    if (sweep.friend_standing) standing = co_await sweep.friend_standing(candidate.name_key);
    if (standing == FriendStanding::Friend || standing == FriendStanding::Unknown) continue;
    tell_user_why(sweep, candidate, verdict, files, bytes);
    if (verdict.action == MinimumShareAction::Disconnect) {
      disconnect_candidate(sweep, candidate, verdict, files, bytes);
      ++removed;
    } else {
      demote_candidate(sweep, candidate);
    }
  }
  if (removed > 0) sweep_out(sweep) << "KORVANE_MIN_SHARE_SWEEP removed=" << removed << '\n' << std::flush;
  co_return removed;
}

rt::Awaitable<void> run_minimum_share_sweep_on(MinimumShareSweep sweep, std::shared_ptr<TaskClock> clock) {
  auto shared = std::make_shared<const MinimumShareSweep>(std::move(sweep));
  auto pass = [shared]() -> rt::Awaitable<void> { (void)co_await sweep_minimum_share_once(*shared); };
  co_await run_periodic(std::move(clock), kMinimumSharePeriod, rt::MissedTick::Burst, std::move(pass));
}

ShareRuntimeMinimumShareStorage::ShareRuntimeMinimumShareStorage(std::shared_ptr<shares::ShareRuntime> runtime,
                                                                 std::shared_ptr<user_services::SessionStamps> stamps)
    : runtime_(std::move(runtime)), stamps_(std::move(stamps)) {}

rt::Awaitable<std::optional<std::pair<std::uint64_t, std::uint64_t>>>
ShareRuntimeMinimumShareStorage::read_session_share_counts(std::vector<session_registry::SessionHandle> sessions) {
  auto job = [runtime = runtime_, sessions = std::move(sessions)]()
      -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const auto& session : sessions) {
      auto one = shares::read_generation_totals(runtime->repository(), session);
      if (!one) return std::nullopt;
      if (__builtin_add_overflow(files, one->files, &files)) files = std::numeric_limits<std::uint64_t>::max();
      if (__builtin_add_overflow(bytes, one->bytes, &bytes)) bytes = std::numeric_limits<std::uint64_t>::max();
    }
    return std::pair{files, bytes};
  };
  co_return co_await rt::run_blocking(std::move(job));
}

bool ShareRuntimeMinimumShareStorage::check_minimum_share_activity(const session_registry::SessionHandle& session,
                                                                   std::uint64_t files, std::uint64_t bytes,
                                                                   std::uint64_t now, std::uint64_t settle) {
  if (runtime_ && runtime_->share_upload_in_progress(session)) return true;
  auto changing = seen_.with([&](auto& seen) {
    auto [at, inserted] = seen.try_emplace(session, Seen{files, bytes, now});
    if (!inserted && (at->second.files != files || at->second.bytes != bytes)) at->second = Seen{files, bytes, now};
    const std::uint64_t age = now > at->second.since ? now - at->second.since : 0;
    return age < settle;
  });
  // A table that cannot be read counts as activity: the user waits for the next pass.
  if (!changing || !*changing) return !changing;
  if (!stamps_) return true;
  auto recent = stamps_->with([&](const auto& stamps) {
    const auto found = stamps.find(session);
    if (found == stamps.end()) return false;
    const std::uint64_t age = now > found->second ? now - found->second : 0;
    return age < kRecentShareActivitySecs;
  });
  return !recent || *recent;
}

void ShareRuntimeMinimumShareStorage::prune_minimum_share_tracking(std::uint64_t now, std::uint64_t age_limit) {
  (void)seen_.with([&](auto& seen) {
    std::erase_if(seen, [&](const auto& item) {
      const std::uint64_t age = now > item.second.since ? now - item.second.since : 0;
      return age > age_limit;
    });
  });
}

rt::Awaitable<void> run_minimum_share_sweep(SessionRuntimeContext context) {
  if (!context.session_registry || !context.database) co_return;
  MinimumShareSweep sweep;
  sweep.registry = context.session_registry;
  sweep.read_settings = [database = *context.database]() -> rt::Awaitable<std::optional<open_nap_settings::OpenNapSettings>> {
    auto job = [database] { return open_nap_settings::load_open_nap_settings(database); };
    auto loaded = co_await rt::run_blocking(std::move(job));
    if (!loaded) co_return std::nullopt;
    co_return std::move(loaded->settings);
  };
  // Without share storage the sweep ends every pass before looking at a user.
  if (context.share_runtime) {
    sweep.storage = std::make_shared<ShareRuntimeMinimumShareStorage>(
        context.share_runtime, context.share_settle ? context.share_settle->stamps : nullptr);
  }
  if (context.login_auth) {
    sweep.friend_standing = [auth = context.login_auth](std::string name_key) -> rt::Awaitable<FriendStanding> {
      auto account = co_await login_auth::find_account_for_operator(*auth, std::move(name_key));
      if (!account) co_return FriendStanding::Unknown;
      if (!*account) co_return FriendStanding::NotRegistered;
      auto is_friend = co_await login_auth::is_friend_account(*auth, (*account)->id);
      if (!is_friend) co_return FriendStanding::Unknown;
      co_return *is_friend ? FriendStanding::Friend : FriendStanding::NotFriend;
    };
  }
  sweep.notices = periodic_notice_context(context);
  sweep.level_names = context.cells.level_names;
  co_await run_minimum_share_sweep_on(std::move(sweep), steady_task_clock());
}

}  // namespace korvane::runtime_bootstrap::periodic_tasks
