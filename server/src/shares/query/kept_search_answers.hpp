#pragma once
// Kept search answers: the bytes a search worker sent for one request (its 201 frames, hash
// lines and the 202) and its result count, kept so that the same request from the same session
// is answered from memory while nothing it read has changed. A kept answer is exact: it is kept
// only when the share database's write sequence and the session registry's change count were
// the same before the worker's first read and after its last frame, and it is served only while
// both still read the same; the first change of either drops every kept answer. The key holds
// the requester's session handle and every value of the request the worker reads (see
// kept_search_answer_key). Bounded: an answer over kKeptAnswerBytes is not kept, and past
// kKeptAnswersBytes in all the least recently used answers go. Any thread: one mutex, never
// held across a wait.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bytes.hpp"
#include "shares/query/share_query_request.hpp"

namespace korvane::shares {

inline constexpr std::size_t kKeptAnswerBytes = 64 * 1024;
inline constexpr std::size_t kKeptAnswersBytes = 8 * 1024 * 1024;

// What a kept answer stays valid for: the share database's write sequence (even) and the
// registry's change count, read together.
struct SearchAnswerToken {
  std::uint64_t writes = 0;
  std::uint64_t registry_changes = 0;
  friend bool operator==(const SearchAnswerToken&, const SearchAnswerToken&) = default;
};

// The token now; none while a write of the share database is under way or its storage has
// failed (no answer is kept or served then).
std::optional<SearchAnswerToken> search_answer_token(const ShareRepository& repository,
                                                     const session_registry::SessionRegistry& registry);

// The key of a search: the requester (session handle, name, level, text mode, address, data
// port, frame limit, hash lines), the limit values the worker applies and the request's payload
// bytes as the session received them.
std::string kept_search_answer_key(const ShareRequester& requester, const ShareQueryLimits& limits,
                                   std::string_view payload);

class KeptSearchAnswers {
 public:
  explicit KeptSearchAnswers(std::size_t answer_limit = kKeptAnswerBytes, std::size_t total_limit = kKeptAnswersBytes);
  KeptSearchAnswers(const KeptSearchAnswers&) = delete;
  KeptSearchAnswers& operator=(const KeptSearchAnswers&) = delete;

  // The answer's bytes, shared (immutable) with every hit.
  struct Answer {
    protocol::Bytes bytes;
    std::uint64_t results = 0;
  };
  // The answer kept under the key while `now` is the token it was kept at.
  std::optional<Answer> find(const std::string& key, const SearchAnswerToken& now);
  // Keeps an answer built entirely at `token` (the caller read it before the worker's first read
  // and again after its last frame); an older token's answers go first.
  void keep(std::string key, const SearchAnswerToken& token, std::string bytes, std::uint64_t results);

  std::size_t answer_limit() const { return answer_limit_; }
  // The answers kept and the bytes they hold (keys and answers).
  std::size_t size() const;
  std::size_t bytes_held() const;

 private:
  struct Entry {
    std::string key;
    Answer answer;
    std::size_t bytes = 0;
  };
  void drop_all_locked();

  const std::size_t answer_limit_;
  const std::size_t total_limit_;
  mutable std::mutex mutex_;
  std::optional<SearchAnswerToken> token_;  // every kept answer's
  std::list<Entry> order_;                  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> by_key_;
  std::size_t bytes_ = 0;
};

}  // namespace korvane::shares
