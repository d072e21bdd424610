#include "shares/runtime/share_writer_task.hpp"

#include <sqlite3.h>

#include <array>
#include <deque>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/db/statement.hpp"
#include "shares/repository/share_keyword_index.hpp"
#include "shares/writer/apply_share_command.hpp"
#include "shares/writer/share_duplicates.hpp"

namespace korvane::shares {

namespace {

namespace sw = share_writer;
using sw::SessionFileCounts;
using sw::SessionFileDeltas;
using session_registry::SessionHandleHash;

constexpr std::uint64_t kLargestPublishedCount = 9223372036854775807ULL;

SessionHandle writer_message_session(const sw::ShareWriterCommand& command) {
  return std::visit(
      [](const auto& body) -> SessionHandle {
        if constexpr (requires { body.session; }) {
          return body.session;
        } else {
          return SessionHandle{};
        }
      },
      command);
}

bool is_global_writer_command(const sw::ShareWriterCommand& command) {
  return std::holds_alternative<sw::EndSession>(command) || std::holds_alternative<sw::AdmitShares>(command);
}

// ApplyShares weighs its item count (at least 1); every other command 1.
std::uint64_t writer_command_weight(const sw::ShareWriterCommand& command) {
  if (const auto* apply = std::get_if<sw::ApplyShares>(&command)) {
    return apply->end > apply->start ? std::max<std::uint64_t>(apply->end - apply->start, 1) : 1;
  }
  return 1;
}

void answer_writer_message(ShareWriterMessage& message, ShareWriterReply reply) {
  if (message.reply) (void)std::move(*message.reply).send(std::move(reply));
  message.reply.reset();
}

std::optional<std::int64_t> checked_sum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

// The new value of an unsigned count moved by a signed delta; none below 0 or past the maximum.
std::optional<std::uint64_t> offset_count(std::uint64_t value, std::int64_t delta) {
  if (delta >= 0) {
    const auto up = static_cast<std::uint64_t>(delta);
    if (value > std::numeric_limits<std::uint64_t>::max() - up) return std::nullopt;
    return value + up;
  }
  const auto down = static_cast<std::uint64_t>(-(delta + 1)) + 1;
  if (down > value) return std::nullopt;
  return value - down;
}

// A failed batch: the error, and whether the transaction and the publication need undoing.
struct BatchFailure {
  ShareError error;
  bool inside_transaction = false;
};

class ShareWriterRun {
 public:
  explicit ShareWriterRun(ShareWriterStart& start) : start_(start) {}

  std::expected<void, ShareError> run(db::Connection& connection) {
    connection_ = &connection;
    while (true) {
      if (closing()) return {};
      if (auto kind = start_.writer.health->state()) return std::unexpected(ShareError::storage("writer-unhealthy", *kind));
      if (global_.empty() && round_.empty()) {
        if (shutdown_pending_) {
          if (shutdown_reply_) (void)std::move(*shutdown_reply_).send(ShareWriterDone{});
          return {};
        }
        auto message = merge_index_while_idle();
        if (!message) {
          release_memory_if_asked();
          message = start_.writer.queue->pop_wait();
        }
        if (!message) return {};
        route(std::move(*message));
      }
      while (!shutdown_pending_) {
        auto message = start_.writer.queue->try_pop();
        if (!message) break;
        route(std::move(*message));
      }
      auto batch = assemble();
      if (batch.empty()) continue;
      auto ran = run_batch(batch);
      if (!ran) return ran;
      if (ended_) return {};
    }
  }

 private:
  bool closing() const { return start_.writer.is_closing(); }

  // The repository's write sequence marked around one write, its rollback included, so that a
  // kept search answer is never served across it.
  struct WriteMarks {
    const ShareRepository& storage;
    explicit WriteMarks(const ShareRepository& repository) : storage(repository) { storage.mark_write_begun(); }
    WriteMarks(const WriteMarks&) = delete;
    WriteMarks& operator=(const WriteMarks&) = delete;
    ~WriteMarks() { storage.mark_write_ended(); }
  };

  // With nothing to do, the writer merges the keyword index's segments in small steps (each its
  // own transaction), looking at the queue before every step, so that a command waits at most for
  // the step under way and searches read fewer segments. It stops when a step finds nothing to
  // merge (until a batch commits again), or at the first failure, which the next batch meets
  // itself if the storage is at fault. The message that arrived, if one did.
  std::optional<ShareWriterMessage> merge_index_while_idle() {
    while (index_unmerged_ && !closing()) {
      if (auto message = start_.writer.queue->try_pop()) return message;
      const int before = sqlite3_total_changes(connection_->get());
      const WriteMarks marks{start_.storage};
      if (!db::execute_batch(*connection_, kMergeShareKeywordsStepSql)) {
        if (connection_->in_transaction()) (void)db::execute_batch(*connection_, "ROLLBACK");
        index_unmerged_ = false;
        break;
      }
      index_unmerged_ = sqlite3_total_changes(connection_->get()) - before >= 2;
    }
    return std::nullopt;
  }

  // The quiet point the memory release waits for: nothing queued or gathered, no batch and no
  // merge step under way, no statement running. The pages cached are clean (every batch has
  // committed or rolled back); the next batch reads what it needs from the file again.
  void release_memory_if_asked() {
    if (!release_asked_) return;
    release_asked_ = false;
    release_share_connection_memory(*connection_);
    for (auto& reply : release_replies_) (void)std::move(reply).send(ShareWriterDone{});
    release_replies_.clear();
  }

  void route(ShareWriterMessage message) {
    if (std::holds_alternative<sw::ReleaseMemory>(message.command)) {
      release_asked_ = true;
      if (message.reply) release_replies_.push_back(std::move(*message.reply));
      return;
    }
    if (std::holds_alternative<sw::Shutdown>(message.command)) {
      if (!shutdown_pending_) {
        shutdown_pending_ = true;
        shutdown_reply_ = std::move(message.reply);
      }
      return;
    }
    if (is_global_writer_command(message.command)) {
      global_.push_back(std::move(message));
      return;
    }
    const SessionHandle session = writer_message_session(message.command);
    auto& queue = sessions_[session];
    if (queue.empty()) round_.push_back(session);
    queue.push_back(std::move(message));
  }

  bool current(const ShareWriterMessage& message) const {
    if (std::holds_alternative<sw::EndSession>(message.command)) return true;
    return is_share_session_current(*start_.writer.table, writer_message_session(message.command));
  }

  // Answers a stale message and drops it; true when it may go into the batch.
  bool offer(ShareWriterMessage& message) {
    if (current(message)) return true;
    answer_writer_message(message, ShareWriterStale{});
    return false;
  }

  std::vector<ShareWriterMessage> assemble() {
    std::vector<ShareWriterMessage> batch;
    std::uint64_t weight = 0;
    auto take = [&](ShareWriterMessage message) {
      if (!offer(message)) return;
      const auto added = writer_command_weight(message.command);
      weight = weight > std::numeric_limits<std::uint64_t>::max() - added ? std::numeric_limits<std::uint64_t>::max()
                                                                           : weight + added;
      batch.push_back(std::move(message));
    };
    if (!global_.empty()) {
      while (!global_.empty() && weight < start_.batch_budget) {
        auto message = std::move(global_.front());
        global_.pop_front();
        take(std::move(message));
      }
    } else {
      while (!round_.empty() && weight < start_.batch_budget) {
        const SessionHandle session = round_.front();
        round_.pop_front();
        auto found = sessions_.find(session);
        if (found == sessions_.end() || found->second.empty()) continue;  // cannot happen: kept in step
        auto message = std::move(found->second.front());
        found->second.pop_front();
        if (found->second.empty()) {
          sessions_.erase(found);
        } else {
          round_.push_back(session);
        }
        take(std::move(message));
      }
    }
    // Checked again right before the batch runs.
    std::vector<ShareWriterMessage> kept;
    kept.reserve(batch.size());
    for (auto& message : batch) {
      if (offer(message)) kept.push_back(std::move(message));
    }
    return kept;
  }

  std::expected<void, ShareError> run_batch(std::vector<ShareWriterMessage>& batch) {
    if (closing()) {
      ended_ = true;
      return {};
    }
    auto& publication = *start_.publication;
    const std::uint64_t word = publication.word.load(std::memory_order_acquire);
    const WriteMarks marks{start_.storage};
    auto committed = write_batch(batch, word);
    if (committed) return {};
    auto failure = std::move(committed.error());
    if (failure.inside_transaction) {
      if (connection_->in_transaction()) (void)db::execute_batch(*connection_, "ROLLBACK");
      publication.word.store(word & ~std::uint64_t{1}, std::memory_order_release);
      publication.changed.notify_waiters();
    }
    if (closing()) {
      ended_ = true;
      return {};
    }
    const bool storage = failure.error.kind == ShareErrorKind::Storage;
    const auto kind = storage ? failure.error.failure : ShareStorageFailure::Io;
    const std::string_view stage = storage ? failure.error.stage : std::string_view("commit-batch");
    mark_share_writer_unhealthy(*start_.writer.health, kind);
    for (auto& message : batch) answer_writer_message(message, ShareWriterFailed{kind, stage});
    return std::unexpected(std::move(failure.error));
  }

  std::expected<void, BatchFailure> write_batch(std::vector<ShareWriterMessage>& batch, std::uint64_t word) {
    auto fail = [](std::string_view stage, ShareStorageFailure kind, bool inside) {
      return std::unexpected(BatchFailure{ShareError::storage(stage, kind), inside});
    };
    auto& health = *start_.writer.health;
    auto& publication = *start_.publication;
    if (auto kind = health.state()) return fail("commit-after-unhealthy", *kind, false);

    const std::uint64_t count = batch.size();
    const std::uint64_t committed_commands = word >> 1;
    std::uint64_t expected_word = word;
    if ((word & 1) != 0 || committed_commands > kLargestPublishedCount - count ||
        !publication.word.compare_exchange_strong(expected_word, word | 1, std::memory_order_acq_rel)) {
      mark_share_writer_unhealthy(health, ShareStorageFailure::Commit);
      return fail("begin-mutation-publication", ShareStorageFailure::Commit, false);
    }
    publication.changed.notify_waiters();
    const std::uint64_t target = committed_commands + count;

    if (auto begun = db::execute_batch(*connection_, "BEGIN DEFERRED"); !begun) {
      return fail("begin-batch", classify_share_failure(begun.error(), ShareStorageFailure::Transaction), true);
    }
    const sw::ShareLimits limits = start_.limits ? start_.limits() : sw::ShareLimits{};

    SessionFileDeltas pending_sessions;
    std::int64_t pending_total = 0;
    std::int64_t visible_delta = 0;
    std::unordered_map<SessionHandle, sw::CountEntry, SessionHandleHash> count_map;
    std::vector<std::string> owners;
    std::vector<std::pair<SessionHandle, sw::RejectedShare>> notices;
    for (auto& message : batch) {
      sw::ApplyInputs inputs;
      inputs.limits = limits;
      inputs.committed_counts = &committed_counts_;
      inputs.pending_deltas = &pending_sessions;
      inputs.committed_total = committed_total_;
      inputs.pending_total = pending_total;
      inputs.name_filter = &start_.storage.name_filter();
      auto outcome = sw::apply_share_command(*connection_, message.command, inputs);
      if (!outcome) return std::unexpected(BatchFailure{std::move(outcome.error()), true});
      auto total = checked_sum(pending_total, outcome->files_delta);
      if (!total) return fail("sum-row-delta", ShareStorageFailure::Commit, true);
      pending_total = *total;
      auto visible = checked_sum(visible_delta, outcome->visible_delta);
      if (!visible) return fail("sum-count-delta", ShareStorageFailure::Commit, true);
      visible_delta = *visible;
      for (auto& entry : outcome->count_entries) count_map.insert_or_assign(entry.session, entry);
      if (outcome->owner_key) owners.push_back(std::move(*outcome->owner_key));
      if (outcome->session) {
        auto session_total = checked_sum(pending_sessions[*outcome->session], outcome->files_delta);
        if (!session_total) return fail("sum-session-row-delta", ShareStorageFailure::Commit, true);
        pending_sessions[*outcome->session] = *session_total;
        for (auto& rejected : outcome->rejected) notices.emplace_back(*outcome->session, std::move(rejected));
      }
    }

    auto& visible_total = *start_.visible_total;
    const std::uint64_t visible_before = visible_total.current.load(std::memory_order_acquire);
    auto visible_after = offset_count(visible_before, visible_delta);
    if (!visible_after) return fail("preview-row-counter", ShareStorageFailure::Commit, true);
    auto total_after = offset_count(committed_total_, pending_total);
    if (!total_after) return fail("apply-share-count-delta", ShareStorageFailure::Commit, true);
    if (auto kind = health.state()) return fail("commit-after-unhealthy", *kind, true);

    std::vector<std::pair<SessionHandle, std::uint64_t>> merged;
    merged.reserve(pending_sessions.size());
    for (const auto& [session, delta] : pending_sessions) {
      auto count = sw::merge_pending_session_count(committed_counts_, session, delta);
      if (!count) return std::unexpected(BatchFailure{std::move(count.error()), true});
      merged.emplace_back(session, *count);
    }

    if (auto done = db::execute_batch(*connection_, "COMMIT"); !done) {
      (void)db::execute_batch(*connection_, "ROLLBACK");
      return fail("commit-batch", classify_share_failure(done.error(), ShareStorageFailure::Commit), true);
    }

    std::uint64_t seen = visible_before;
    const bool published = visible_total.current.compare_exchange_strong(seen, *visible_after, std::memory_order_acq_rel);
    std::uint64_t peak = visible_total.peak.load(std::memory_order_acquire);
    while (published && *visible_after > peak &&
           !visible_total.peak.compare_exchange_weak(peak, *visible_after, std::memory_order_acq_rel)) {
    }
    publication.word.store(target * 2, std::memory_order_release);
    publication.changed.notify_waiters();
    if (!published) {
      mark_share_writer_unhealthy(health, ShareStorageFailure::Commit);
      return fail("publish-committed-observability", ShareStorageFailure::Commit, false);
    }

    for (const auto& [session, count] : merged) {
      if (count == 0) {
        committed_counts_.erase(session);
      } else {
        committed_counts_[session] = count;
      }
    }
    committed_total_ = *total_after;

    if (start_.hooks) show(count_map, owners, notices);
    for (const auto& message : batch) {
      if (const auto* end = std::get_if<sw::EndSession>(&message.command)) limit_flags_.erase(end->session);
    }
    for (auto& message : batch) answer_writer_message(message, ShareWriterDone{});
    index_unmerged_ = true;
    return {};
  }

  void show(const std::unordered_map<SessionHandle, sw::CountEntry, SessionHandleHash>& count_map,
            const std::vector<std::string>& owners,
            const std::vector<std::pair<SessionHandle, sw::RejectedShare>>& notices) {
    auto& hooks = *start_.hooks;
    for (const auto& [session, entry] : count_map) {
      if (entry.visible) hooks.display_session_share_count(session, *entry.visible);
    }
    for (const auto& owner : owners) hooks.display_departed_owner_share_count(owner);
    for (const auto& [session, rejected] : notices) {
      const bool server_wide = rejected.cap == sw::ShareCap::ServerTotal;
      auto& flags = limit_flags_[session];
      bool& told = flags[server_wide ? 0 : 1];
      if (told) continue;
      const ShareLimitNotice notice{server_wide ? ShareLimitKind::ServerTotal : ShareLimitKind::PerUser, rejected.name};
      if (hooks.notify_share_limit(session, notice)) told = true;
    }
  }

  ShareWriterStart& start_;
  db::Connection* connection_ = nullptr;
  bool shutdown_pending_ = false;
  bool ended_ = false;
  bool index_unmerged_ = false;
  bool release_asked_ = false;
  std::vector<ShareReplySender> release_replies_;  // answered once the page cache is given back
  std::optional<ShareReplySender> shutdown_reply_;
  std::deque<ShareWriterMessage> global_;
  std::deque<SessionHandle> round_;
  std::unordered_map<SessionHandle, std::deque<ShareWriterMessage>, SessionHandleHash> sessions_;
  SessionFileCounts committed_counts_;
  std::uint64_t committed_total_ = 0;
  std::unordered_map<SessionHandle, std::array<bool, 2>, SessionHandleHash> limit_flags_;
};

std::expected<void, ShareError> run_share_writer(ShareWriterStart& start) {
  auto opened = open_share_writer(start.storage);
  if (!opened) {
    const auto& error = opened.error();
    const bool storage = error.kind == ShareErrorKind::Storage;
    const auto kind = storage ? error.failure : ShareStorageFailure::Io;
    mark_share_writer_unhealthy(*start.writer.health, kind);
    if (start.ready) {
      (void)std::move(*start.ready).send(std::unexpected(ShareWriterStartFailure{kind, storage ? error.stage : "open-writer"}));
    }
    return std::unexpected(error);
  }
  auto& connection = opened->connection();
  start.writer.interrupt->attach(&connection);
  struct Detach {
    ShareWriterInterrupt& interrupt;
    ~Detach() { interrupt.detach(); }
  } detach{*start.writer.interrupt};
  if (start.ready) (void)std::move(*start.ready).send(ShareWriterReady{});
  start.ready.reset();
  if (start.writer.is_closing()) return {};
  ShareWriterRun run(start);
  return run.run(connection);
}

}  // namespace

std::expected<void, ShareError> share_writer_task(ShareWriterStart start) {
  struct CloseQueue {
    ShareWriterQueue& queue;
    ~CloseQueue() { queue.close(); }
  } close{*start.writer.queue};
  try {
    return run_share_writer(start);
  } catch (...) {
    mark_share_writer_unhealthy(*start.writer.health, ShareStorageFailure::WriterStopped);
    return std::unexpected(ShareError::of_kind(ShareErrorKind::WriterTaskFailed));
  }
}

}  // namespace korvane::shares
