#include "shares/query/kept_search_answers.hpp"

#include <utility>

#include <fmt/format.h>

#include "state/session_registry/session_registry.hpp"

namespace korvane::shares {
namespace {

// What an entry costs beyond its key and answer bytes: the list node, the map node, the shared
// bytes' control block.
constexpr std::size_t kKeptEntryOverhead = 160;

}  // namespace

std::optional<SearchAnswerToken> search_answer_token(const ShareRepository& repository,
                                                     const session_registry::SessionRegistry& registry) {
  // The registry first: an answer is kept only when a second reading after the worker equals
  // this one, and served only when a reading at the hit does.
  const std::uint64_t changes = registry.state_changes();
  const std::uint64_t writes = repository.write_sequence();
  if ((writes & 1) != 0 || repository.health().failure()) return std::nullopt;
  return SearchAnswerToken{.writes = writes, .registry_changes = changes};
}

std::string kept_search_answer_key(const ShareRequester& requester, const ShareQueryLimits& limits,
                                   std::string_view payload) {
  std::string key;
  key.reserve(96 + requester.name.size() + payload.size());
  const auto& session = requester.session;
  fmt::format_to(std::back_inserter(key), "{}:{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|",
                 session ? session_registry::session_id_text(session->id) : std::string("-"),
                 session ? session->generation : 0, requester.level, requester.utf8 ? 1 : 0,
                 requester.address ? static_cast<std::int64_t>(*requester.address) : -1, requester.data_port,
                 requester.frame_limit, requester.takes_hash_lines ? 1 : 0,
                 limits.owner_result_cap ? static_cast<std::int64_t>(*limits.owner_result_cap) : -1,
                 limits.default_results, limits.result_ceiling, limits.show_addresses ? 1 : 0, requester.name.size(),
                 requester.owner_key.size());
  key += requester.name;
  key += requester.owner_key;
  key += payload;
  return key;
}

KeptSearchAnswers::KeptSearchAnswers(std::size_t answer_limit, std::size_t total_limit)
    : answer_limit_(answer_limit), total_limit_(total_limit) {}

void KeptSearchAnswers::drop_all_locked() {
  by_key_.clear();
  order_.clear();
  bytes_ = 0;
}

std::optional<KeptSearchAnswers::Answer> KeptSearchAnswers::find(const std::string& key, const SearchAnswerToken& now) {
  std::lock_guard lock(mutex_);
  if (token_ != now) {
    drop_all_locked();
    token_.reset();
    return std::nullopt;
  }
  const auto found = by_key_.find(std::string_view(key));
  if (found == by_key_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, found->second);
  return found->second->answer;
}

void KeptSearchAnswers::keep(std::string key, const SearchAnswerToken& token, std::string bytes,
                             std::uint64_t results) {
  const std::size_t cost = key.size() + bytes.size() + kKeptEntryOverhead;
  if (bytes.size() > answer_limit_ || cost > total_limit_) return;
  auto kept = protocol::Bytes::from_string(std::move(bytes));
  std::lock_guard lock(mutex_);
  if (token_ != token) {
    drop_all_locked();
    token_ = token;
  }
  if (const auto found = by_key_.find(std::string_view(key)); found != by_key_.end()) {
    bytes_ -= found->second->bytes;
    order_.erase(found->second);
    by_key_.erase(found);
  }
  while (!order_.empty() && bytes_ + cost > total_limit_) {
    bytes_ -= order_.back().bytes;
    by_key_.erase(std::string_view(order_.back().key));
    order_.pop_back();
  }
  order_.push_front(Entry{std::move(key), Answer{std::move(kept), results}, cost});
  by_key_.emplace(std::string_view(order_.front().key), order_.begin());
  bytes_ += cost;
}

std::size_t KeptSearchAnswers::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::size_t KeptSearchAnswers::bytes_held() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace korvane::shares
