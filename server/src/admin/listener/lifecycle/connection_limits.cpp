#include "admin/listener/lifecycle/connection_limits.hpp"

#include <algorithm>

namespace korvane::admin_lifecycle {

ConnectionKey connection_key(const bans::IpAddress& peer) {
  ConnectionKey key;
  const bool mapped = peer.family == bans::IpAddress::Family::V6 &&
                      std::all_of(peer.bytes.begin(), peer.bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      peer.bytes[10] == 0xff && peer.bytes[11] == 0xff;
  if (peer.family == bans::IpAddress::Family::V4 || mapped) {
    const auto* v4 = peer.bytes.data() + (mapped ? 12 : 0);
    std::copy(v4, v4 + 4, key.bytes.begin());
    return key;
  }
  key.v6 = true;
  std::copy(peer.bytes.begin(), peer.bytes.begin() + 8, key.bytes.begin());
  return key;
}

void ConnectionMark::set_waiting(bool waiting) {
  std::lock_guard lock{mutex_};
  waiting_ = waiting;
}

void ConnectionMark::set_closer(std::function<void()> close) {
  std::function<void()> now;
  {
    std::lock_guard lock{mutex_};
    close_ = std::move(close);
    // Given up before it could be closed: it closes as soon as it can be.
    if (given_up_ && close_) now = close_;
  }
  if (now) now();
}

void ConnectionMark::begin_stream() {
  if (streaming_) streaming_(true);
}

void ConnectionMark::end_stream() {
  if (streaming_) streaming_(false);
}

AdminConnectionLimits::Slot::~Slot() {
  if (owner_) owner_->release(entry_);
}

std::optional<AdminConnectionLimits::Slot> AdminConnectionLimits::admit(const bans::IpAddress& peer) {
  const ConnectionKey key = connection_key(peer);
  const bool loopback = admin_http::is_loopback_peer(peer);
  std::function<void()> close_given_up;
  std::list<Entry>::iterator entry;
  {
    std::lock_guard lock{mutex_};
    const std::size_t from_key = per_key_.contains(key) ? per_key_[key] : 0;
    const bool outside_full = !loopback && outside_open_ + loopback_reserved_ >= total_limit_;
    if (!loopback && from_key >= per_address_limit_) {
      // The address's own share is full: only one of its own waiting connections can make room.
      close_given_up = give_up_oldest_of(key);
      if (!close_given_up) return std::nullopt;
    } else if (open_ >= total_limit_ || outside_full) {
      close_given_up = give_up_for(key, loopback, outside_full);
      if (!close_given_up) return std::nullopt;
    }
    ++per_key_[key];
    ++open_;
    if (!loopback) ++outside_open_;
    entry = entries_.insert(entries_.end(), Entry{key, loopback, true, false, std::make_shared<ConnectionMark>()});
    entry->mark->streaming_ = [weak = weak_from_this(), entry](bool streaming) {
      if (const auto owner = weak.lock()) owner->set_streaming(entry, streaming);
    };
  }
  if (close_given_up) close_given_up();
  return Slot(shared_from_this(), entry, entry->mark);
}

std::function<void()> AdminConnectionLimits::give_up_for(const ConnectionKey& key, bool loopback, bool outside_only) {
  const std::size_t from_key = per_key_.contains(key) ? per_key_[key] : 0;
  Entry* chosen = nullptr;
  std::size_t chosen_count = from_key + 1;  // a victim's address must hold at least two more
  for (auto& entry : entries_) {
    if (!entry.counted || (entry.loopback && !loopback) || (outside_only && entry.loopback)) continue;
    const std::size_t count = per_key_[entry.key];
    if (count <= chosen_count) continue;
    std::lock_guard mark_lock{entry.mark->mutex_};
    if (!entry.mark->waiting_) continue;
    chosen = &entry;
    chosen_count = count;
  }
  if (chosen == nullptr) return give_up_oldest_of(key);
  return give_up(*chosen);
}

std::function<void()> AdminConnectionLimits::give_up_oldest_of(const ConnectionKey& key) {
  for (auto& entry : entries_) {
    if (!entry.counted || entry.key != key) continue;
    std::lock_guard mark_lock{entry.mark->mutex_};
    if (!entry.mark->waiting_) continue;
    return give_up_locked(entry);
  }
  return {};
}

std::function<void()> AdminConnectionLimits::give_up(Entry& entry) {
  std::lock_guard mark_lock{entry.mark->mutex_};
  return give_up_locked(entry);
}

std::function<void()> AdminConnectionLimits::give_up_locked(Entry& entry) {
  if (entry.counted) uncount(entry);
  entry.mark->given_up_ = true;
  // A connection that has not yet said how to close it does so when it does (set_closer).
  auto close = entry.mark->close_;
  return close ? close : [] {};
}

void AdminConnectionLimits::uncount(Entry& entry) {
  entry.counted = false;
  --open_;
  if (!entry.loopback) --outside_open_;
  if (const auto found = per_key_.find(entry.key); found != per_key_.end() && --found->second == 0) {
    per_key_.erase(found);
  }
}

void AdminConnectionLimits::release(std::list<Entry>::iterator entry) {
  std::lock_guard lock{mutex_};
  if (entry->counted) uncount(*entry);
  if (entry->streaming) uncount_stream(*entry);
  entries_.erase(entry);
}

void AdminConnectionLimits::set_streaming(std::list<Entry>::iterator entry, bool streaming) {
  std::function<void()> close_oldest;
  {
    std::lock_guard lock{mutex_};
    if (entry->streaming == streaming) return;
    if (!streaming) {
      uncount_stream(*entry);
      return;
    }
    close_oldest = make_room_for_stream(entry->key);
    entry->streaming = true;
    ++streams_open_;
    ++streams_per_key_[entry->key];
  }
  if (close_oldest) close_oldest();
}

std::function<void()> AdminConnectionLimits::make_room_for_stream(const ConnectionKey& key) {
  const auto streams_of = [this](const ConnectionKey& k) {
    const auto found = streams_per_key_.find(k);
    return found == streams_per_key_.end() ? std::size_t{0} : found->second;
  };
  std::optional<ConnectionKey> victim_key;
  if (streams_of(key) >= streams_per_address_limit_) {
    victim_key = key;
  } else if (streams_open_ >= stream_limit_) {
    // The address with the most streams gives one up; the newcomer's own on a tie.
    std::size_t most = streams_of(key);
    if (most > 0) victim_key = key;
    for (const auto& [k, count] : streams_per_key_) {
      if (count > most) {
        victim_key = k;
        most = count;
      }
    }
  }
  if (!victim_key) return {};
  for (auto& candidate : entries_) {
    if (!candidate.streaming || candidate.key != *victim_key) continue;
    uncount_stream(candidate);
    // Its connection's slot is free at once too: the stream is closed now, not at its next write.
    std::lock_guard mark_lock{candidate.mark->mutex_};
    return give_up_locked(candidate);
  }
  return {};
}

void AdminConnectionLimits::uncount_stream(Entry& entry) {
  entry.streaming = false;
  --streams_open_;
  if (const auto found = streams_per_key_.find(entry.key); found != streams_per_key_.end() && --found->second == 0) {
    streams_per_key_.erase(found);
  }
}

std::size_t AdminConnectionLimits::stream_count() {
  std::lock_guard lock{mutex_};
  return streams_open_;
}

std::size_t AdminConnectionLimits::open_count() {
  std::lock_guard lock{mutex_};
  return open_;
}

}  // namespace korvane::admin_lifecycle
