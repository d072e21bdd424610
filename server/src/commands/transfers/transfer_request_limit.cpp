#include "commands/transfers/transfer_request_limit.hpp"

#include <limits>
#include <utility>

#include "name_key.hpp"

namespace korvane::p2p_transfer {
namespace {

using open_nap_settings::TransferRequestBlockMethod;
using open_nap_settings::TransferRequestBlockUnit;

std::chrono::seconds unit_length(TransferRequestBlockUnit unit) {
  switch (unit) {
    case TransferRequestBlockUnit::minutes: return std::chrono::seconds(60);
    case TransferRequestBlockUnit::hours: return std::chrono::seconds(3600);
    case TransferRequestBlockUnit::days: return std::chrono::seconds(86400);
  }
  return std::chrono::seconds(3600);
}

TransferLimitDecision refusal(const TransferRequestLimit& settings) {
  switch (settings.block_method) {
    case TransferRequestBlockMethod::block: return {TransferRequestVerdict::Refused, 0};
    case TransferRequestBlockMethod::leech: return {TransferRequestVerdict::RefusedDemote, 0};
    case TransferRequestBlockMethod::ban: return {TransferRequestVerdict::RefusedBan, settings.ban_minutes};
  }
  return {TransferRequestVerdict::Refused, 0};
}

// Whole seconds elapsed, as the window compares them.
bool window_over(LimitClock::time_point start, LimitClock::time_point now, std::chrono::seconds window) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - start) >= window;
}

}  // namespace

TransferRequestLimiter::TransferRequestLimiter(std::shared_ptr<rt::Mutex<TransferRequestLimit>> settings)
    : settings_(std::move(settings)) {}

TransferRequestLimit TransferRequestLimiter::read_settings() const {
  auto read = settings_->with([](const TransferRequestLimit& s) { return s; });
  if (read) return *read;
  // A copy cannot fail half-way, so a poisoned cell still holds whole values: read them anyway.
  settings_->clear_poison();
  return settings_->with([](const TransferRequestLimit& s) { return s; }).value_or(TransferRequestLimit{});
}

void TransferRequestLimiter::sweep(Table& table, LimitClock::time_point now, std::chrono::seconds window) {
  const bool recent = table.last_sweep && now - *table.last_sweep < std::chrono::seconds(1);
  const bool doubled = table.entries.size() >= 2 * std::max<std::size_t>(table.size_after_sweep, 1);
  if (recent && !doubled) return;
  std::erase_if(table.entries, [&](const auto& item) {
    const RequestWindow& entry = item.second;
    const bool blocked = entry.blocked_until && now < *entry.blocked_until;
    return !blocked && window_over(entry.window_start, now, window);
  });
  table.last_sweep = now;
  table.size_after_sweep = table.entries.size();
}

TransferLimitDecision TransferRequestLimiter::check(std::string_view requester_name, bool exempt, bool counted,
                                                    LimitClock::time_point now) {
  std::string key = encoding::lowercase_chars(requester_name);
  const TransferRequestLimit settings = read_settings();
  if (!settings.enabled) return {};
  const std::chrono::seconds window(std::int64_t{settings.window_minutes} * 60);
  const std::chrono::seconds block = std::int64_t{settings.block_duration} * unit_length(settings.block_unit);

  std::lock_guard lock(table_mutex_);
  auto found = table_.entries.find(key);
  if (found == table_.entries.end()) {
    sweep(table_, now, window);
    found = table_.entries.emplace(std::move(key), RequestWindow{now, std::nullopt, 0}).first;
  }
  RequestWindow& entry = found->second;

  if (exempt) {
    if (window_over(entry.window_start, now, window)) {
      entry.window_start = now;
      entry.count = 0;
    }
    if (counted && entry.count < std::numeric_limits<std::uint32_t>::max()) ++entry.count;
    return {};
  }
  if (entry.blocked_until) {
    if (now < *entry.blocked_until) return refusal(settings);
    entry.blocked_until.reset();
    entry.window_start = now;
    entry.count = 0;
  } else if (window_over(entry.window_start, now, window)) {
    entry.window_start = now;
    entry.count = 0;
  }
  if (!counted) return {};
  if (entry.count < settings.count) {
    ++entry.count;
    return {};
  }
  entry.blocked_until = now + block;
  return refusal(settings);
}

std::size_t TransferRequestLimiter::tracked_requesters() const {
  std::lock_guard lock(table_mutex_);
  return table_.entries.size();
}

GuildRequesterLimiter::GuildRequesterLimiter(std::shared_ptr<rt::Mutex<TransferRequestLimit>> settings)
    : windows_(std::move(settings)) {}

bool GuildRequesterLimiter::check(std::string_view peer_key, std::string_view requester_name, bool counted,
                                  LimitClock::time_point now) {
  // A blank never occurs in a host name, so the two halves cannot run into each other.
  std::string key(peer_key);
  key += ' ';
  key += requester_name;
  return windows_.check(key, false, counted, now).verdict == TransferRequestVerdict::Allowed;
}

}  // namespace korvane::p2p_transfer
