#include "commands/operator_notices/channels/membership_deferral.hpp"

#include <utility>

namespace korvane::operator_notices {

MembershipNoticeDeferral::LoginWindow::LoginWindow(LoginWindow&& other) noexcept
    : owner_(std::move(other.owner_)), session_(other.session_) {}

MembershipNoticeDeferral::LoginWindow& MembershipNoticeDeferral::LoginWindow::operator=(LoginWindow&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->close_window(session_);
    owner_ = std::move(other.owner_);
    session_ = other.session_;
  }
  return *this;
}

MembershipNoticeDeferral::LoginWindow::~LoginWindow() {
  if (owner_) owner_->close_window(session_);
}

channel_notifications::PendingChannelNotifications MembershipNoticeDeferral::LoginWindow::commit(
    std::ostream& diagnostics) {
  if (!owner_) return {};
  auto kept = owner_->close_window(session_);
  owner_.reset();
  if (kept.empty()) return {};
  return channel_notifications::PendingChannelNotifications(std::move(kept), diagnostics);
}

std::shared_ptr<MembershipNoticeDeferral> MembershipNoticeDeferral::create() {
  return std::shared_ptr<MembershipNoticeDeferral>(new MembershipNoticeDeferral());
}

MembershipNoticeDeferral::LoginWindow MembershipNoticeDeferral::open_login_window(
    const session_registry::SessionHandle& session) {
  {
    const std::lock_guard set_lock(logging_in_mutex_);
    logging_in_.insert(session);
  }
  return LoginWindow(shared_from_this(), session);
}

std::optional<MembershipNotices> MembershipNoticeDeferral::defer_membership_notices(
    const session_registry::SessionHandle& session, MembershipNotices notices) {
  const std::lock_guard set_lock(logging_in_mutex_);
  if (!logging_in_.contains(session)) return notices;
  const std::lock_guard kept_lock(kept_mutex_);
  auto& list = kept_[session];
  for (auto& notice : notices) list.push_back(std::move(notice));
  return std::nullopt;
}

MembershipNotices MembershipNoticeDeferral::close_window(const session_registry::SessionHandle& session) {
  MembershipNotices kept;
  const std::lock_guard set_lock(logging_in_mutex_);
  logging_in_.erase(session);
  const std::lock_guard kept_lock(kept_mutex_);
  if (auto found = kept_.find(session); found != kept_.end()) {
    kept = std::move(found->second);
    kept_.erase(found);
  }
  return kept;
}

std::size_t MembershipNoticeDeferral::logging_in_count() const {
  const std::lock_guard set_lock(logging_in_mutex_);
  return logging_in_.size();
}

std::size_t MembershipNoticeDeferral::kept_session_count() const {
  const std::lock_guard kept_lock(kept_mutex_);
  return kept_.size();
}

}  // namespace korvane::operator_notices
