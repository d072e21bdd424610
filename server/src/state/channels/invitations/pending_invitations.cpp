#include "state/channels/invitations/pending_invitations.hpp"

#include <utility>

#include "name_key.hpp"

namespace korvane::channel_invitations {

void PendingInvitations::expire(Clock::time_point now) {
  while (!recorded_.empty() && now - recorded_.front().at > kInvitationLifetime) {
    const Recorded& oldest = recorded_.front();
    if (const auto entry = by_user_.find(oldest.key); entry != by_user_.end() && entry->second.sequence == oldest.sequence) {
      by_user_.erase(entry);
    }
    recorded_.pop_front();
  }
}

void PendingInvitations::record(std::string_view user, std::string channel, Clock::time_point now) {
  std::string key = encoding::lowercase_chars(user);
  std::lock_guard lock(mutex_);
  expire(now);
  const std::uint64_t sequence = next_sequence_++;
  by_user_.insert_or_assign(key, Entry{std::move(channel), sequence});
  recorded_.push_back(Recorded{now, std::move(key), sequence});
}

std::optional<std::string> PendingInvitations::look_up(std::string_view user, Clock::time_point now, bool remove) {
  const std::string key = encoding::lowercase_chars(user);
  std::lock_guard lock(mutex_);
  expire(now);
  const auto entry = by_user_.find(key);
  if (entry == by_user_.end()) return std::nullopt;
  if (!remove) return entry->second.channel;
  std::string channel = std::move(entry->second.channel);
  by_user_.erase(entry);
  return channel;
}

std::optional<std::string> PendingInvitations::find(std::string_view user, Clock::time_point now) {
  return look_up(user, now, false);
}

std::optional<std::string> PendingInvitations::take(std::string_view user, Clock::time_point now) {
  return look_up(user, now, true);
}

void PendingInvitations::forget(std::string_view user, Clock::time_point now) {
  const std::string key = encoding::lowercase_chars(user);
  std::lock_guard lock(mutex_);
  expire(now);
  by_user_.erase(key);
}

}  // namespace korvane::channel_invitations
