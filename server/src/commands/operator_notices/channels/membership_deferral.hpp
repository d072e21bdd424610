#pragma once
// Channel-membership notices of a session that is still logging in wait until its login ends:
// a login opens a window for its session, notices that arrive meanwhile are kept under the
// session's key, and the window hands them over when the login is committed or discards them
// when it is not. The window is the only way in and out, so neither the set of logging-in
// sessions nor the kept notices outlive the login. Two locks, always the set first, then the
// kept notices; neither is held across a wait or a send. Any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::operator_notices {

using MembershipNotices = std::vector<channel_notifications::ChannelNotification>;

class MembershipNoticeDeferral : public std::enable_shared_from_this<MembershipNoticeDeferral> {
 public:
  // The login of one session. Committed, its kept notices are handed over for delivery; dropped
  // (the login failed, its task ended) they are discarded with the session's key.
  class LoginWindow {
   public:
    LoginWindow() = default;
    LoginWindow(LoginWindow&& other) noexcept;
    LoginWindow& operator=(LoginWindow&& other) noexcept;
    LoginWindow(const LoginWindow&) = delete;
    LoginWindow& operator=(const LoginWindow&) = delete;
    ~LoginWindow();

    // Ends the window: later notices are no longer kept; what was kept comes back in arrival
    // order, in a guard that delivers it (flush_membership_notices, or when it goes).
    channel_notifications::PendingChannelNotifications commit(std::ostream& diagnostics);

   private:
    friend class MembershipNoticeDeferral;
    LoginWindow(std::shared_ptr<MembershipNoticeDeferral> owner, session_registry::SessionHandle session)
        : owner_(std::move(owner)), session_(session) {}
    std::shared_ptr<MembershipNoticeDeferral> owner_;
    session_registry::SessionHandle session_;
  };

  static std::shared_ptr<MembershipNoticeDeferral> create();

  // Opens the window of a session that starts logging in.
  LoginWindow open_login_window(const session_registry::SessionHandle& session);

  // The notices back when the session is not logging in (the caller sends them now); none when
  // they were kept for it.
  std::optional<MembershipNotices> defer_membership_notices(const session_registry::SessionHandle& session,
                                                            MembershipNotices notices);

  // How many sessions are logging in, and how many have notices kept.
  std::size_t logging_in_count() const;
  std::size_t kept_session_count() const;

 private:
  MembershipNoticeDeferral() = default;
  // Removes the session from both, returning what was kept for it.
  MembershipNotices close_window(const session_registry::SessionHandle& session);

  mutable std::mutex logging_in_mutex_;
  std::unordered_set<session_registry::SessionHandle, session_registry::SessionHandleHash> logging_in_;
  mutable std::mutex kept_mutex_;
  std::unordered_map<session_registry::SessionHandle, MembershipNotices, session_registry::SessionHandleHash> kept_;
};

}  // namespace korvane::operator_notices
