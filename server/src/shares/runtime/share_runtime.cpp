#include "shares/runtime/share_runtime.hpp"

#include <utility>

#include "rt/runtime/blocking.hpp"

namespace korvane::shares {

ShareRuntime::ShareRuntime(rt::IoContextRef where, ShareRepository repository, ShareWriterHandle writer,
                           std::shared_ptr<VisibleShareTotal> visible_total,
                           std::shared_ptr<ShareMutationPublication> publication, std::size_t chunk_size)
    : where_(where),
      repository_(std::move(repository)),
      writer_(std::move(writer)),
      session_writer_(std::make_shared<const ShareWriterHandle>(writer_)),
      visible_total_(std::move(visible_total)),
      publication_(std::move(publication)),
      chunk_size_(chunk_size) {}

ShareRuntime::~ShareRuntime() {
  // Waits for a release pass that is running the step; none runs it afterwards.
  memory_release_ = rt::MemoryReleaseStep();
  // A runtime dropped without the ordered shutdown still stops its writer before the thread's
  // handle joins it.
  begin_share_writer_shutdown(writer_);
  std::unique_ptr<WriterThread> thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(writer_thread_);
  }
  if (thread) thread->thread.join();
  if (temp_root_release_) (void)(*temp_root_release_)();
}

void ShareRuntime::keep_temp_root_release(std::function<std::uint64_t()> release) {
  std::lock_guard lock(mutex_);
  temp_root_release_ = std::move(release);
}

std::optional<std::function<std::uint64_t()>> ShareRuntime::take_temp_root_release() {
  std::lock_guard lock(mutex_);
  return std::exchange(temp_root_release_, std::nullopt);
}

bool ShareRuntime::share_upload_in_progress(const SessionHandle& session) const {
  return writer_.table && shares::share_upload_in_progress(*writer_.table, session);
}

std::optional<ShareTotals> ShareRuntime::kept_committed_totals(std::uint64_t word) const {
  std::lock_guard lock(totals_mutex_);
  if (!kept_totals_ || kept_totals_->first != word) return std::nullopt;
  return kept_totals_->second;
}

void ShareRuntime::keep_committed_totals(std::uint64_t word, ShareTotals totals) const {
  std::lock_guard lock(totals_mutex_);
  kept_totals_.emplace(word, totals);
}

rt::Awaitable<std::expected<ShareTotals, ShareError>> read_committed_share_totals(
    std::shared_ptr<const ShareRuntime> runtime) {
  const std::uint64_t word = runtime->publication().word.load(std::memory_order_acquire);
  if ((word & 1) == 0) {
    if (auto kept = runtime->kept_committed_totals(word)) co_return *kept;
  }
  auto job = [runtime] { return read_committed_share_totals_now(*runtime); };
  co_return co_await rt::run_blocking(std::move(job));
}

std::expected<ShareTotals, ShareError> read_committed_share_totals_now(const ShareRuntime& runtime) {
  const auto& word = runtime.publication().word;
  // The word is even between batches and moves at every commit, after the commit: a reading
  // made while it kept one even value is what is committed for as long as it keeps it.
  const std::uint64_t before = word.load(std::memory_order_acquire);
  const bool settled = (before & 1) == 0;
  if (settled) {
    if (auto kept = runtime.kept_committed_totals(before)) return *kept;
  }
  auto read = read_link_sync_totals(runtime.repository());
  if (read && settled && word.load(std::memory_order_acquire) == before) runtime.keep_committed_totals(before, *read);
  return read;
}

std::expected<std::shared_ptr<ShareSession>, ShareError> ShareRuntime::open_session(
    std::string owner_key, const SessionHandle& session, std::optional<std::chrono::milliseconds> spool_delay) const {
  return open_share_session(where_, session_writer_, std::move(owner_key), session,
                            ShareSessionOptions{.spool_delay = spool_delay, .chunk_size = chunk_size_});
}

rt::Awaitable<std::expected<std::shared_ptr<ShareRuntime>, ShareError>> start_share_runtime(
    rt::IoContextRef where, ShareRepository repository, ShareRuntimeOptions options) {
  auto writer = new_share_writer_handle(repository);
  auto runtime = std::make_shared<ShareRuntime>(where, repository, writer, std::make_shared<VisibleShareTotal>(),
                                                std::make_shared<ShareMutationPublication>(), options.chunk_size);
  auto [ready_sender, ready] = rt::oneshot::channel<ShareWriterReady>();
  auto [outcome_sender, outcome] = rt::oneshot::channel<std::expected<void, ShareError>>();
  ShareWriterStart start{
      .storage = repository,
      .writer = writer,
      .visible_total = runtime->visible_total_,
      .publication = runtime->publication_,
      .batch_budget = options.batch_budget,
      .limits = std::move(options.limits),
      .hooks = std::move(options.hooks),
      .ready = std::move(ready_sender),
  };
  auto body = [start = std::move(start), sender = std::move(outcome_sender)]() mutable {
    auto ended = share_writer_task(std::move(start));
    (void)std::move(sender).send(std::move(ended));
  };
  {
    std::lock_guard lock(runtime->mutex_);
    runtime->writer_thread_ = std::make_unique<ShareRuntime::WriterThread>(
        ShareRuntime::WriterThread{rt::spawn_named_thread("korvane-share-writer", std::move(body)), std::move(outcome)});
  }
  auto answer = co_await ready.recv();
  if (!answer) {
    co_return std::unexpected(ShareError::of_kind(ShareErrorKind::WriterTaskFailed));
  }
  if (!*answer) {
    const auto failure = answer->error();
    co_return std::unexpected(ShareError::storage(failure.stage, failure.kind));
  }
  // After a burst of searches one reader stays open; the writer's pages are read again by the
  // next batch. The step holds the repository's and the queue's shared parts, never the runtime.
  auto release = [repository, writer] {
    (void)close_idle_share_readers(repository, 1);
    if (auto asked = ask_share_writer_release(writer)) (void)asked->blocking_recv_for(rt::kMemoryReleaseStepWait);
  };
  runtime->memory_release_ = rt::add_memory_release_step(std::move(release));
  co_return runtime;
}

void begin_share_shutdown(const ShareRuntime& runtime) { begin_share_writer_shutdown(runtime.writer()); }

rt::Awaitable<std::optional<ShareError>> stop_share_writer(std::shared_ptr<ShareRuntime> runtime) {
  begin_share_writer_shutdown(runtime->writer_);
  std::unique_ptr<ShareRuntime::WriterThread> thread;
  {
    std::lock_guard lock(runtime->mutex_);
    thread = std::move(runtime->writer_thread_);
  }
  if (!thread) co_return std::nullopt;
  std::optional<ShareError> failure;
  if (thread->outcome) {
    auto ended = co_await thread->outcome->recv();
    if (!ended) {
      failure = ShareError::of_kind(ShareErrorKind::WriterTaskFailed);
    } else if (!*ended) {
      failure = ended->error();
    }
  }
  // The body has sent its outcome: the join only waits for the thread to unwind.
  thread->thread.join();
  co_return failure;
}

void close_share_runtime_storage(const ShareRuntime& runtime) { close_share_repository(runtime.repository()); }

}  // namespace korvane::shares
