#include "app/import/apply/import_passwords.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/import/import_settings_apply.hpp"
#include "base/security/password_hash.hpp"
#include "rt/runtime/processors.hpp"
#include "storage/accounts/account_input_rules.hpp"

namespace korvane::import_apply {
namespace {

// One taken user: its line and the text to hash.
struct PasswordTask {
  std::uint64_t line = 0;
  protocol::SecretBytes text;
};

std::expected<std::vector<PasswordTask>, AdminImportError> collect_password_tasks(const PreparedImport& prepared) {
  std::vector<PasswordTask> tasks;
  const auto& users_file = prepared.selection.users;
  if (!users_file || !prepared.users) return tasks;
  tasks.reserve(prepared.users->accepted.size());
  for (const std::size_t position : prepared.users->accepted) {
    if (position >= users_file->users.size()) {
      return std::unexpected(AdminImportError::of(facenap_review::AdminImportErrorKind::Changed));
    }
    const facenap::FaceNapUserRecord& user = users_file->users[position];
    PasswordTask task{user.line, {}};
    if (const auto form = users_file->password_of(user)) {
      task.text = protocol::SecretBytes(*form);
    } else {
      auto placeholder = accounts::placeholder_credential();
      if (!placeholder) return std::unexpected(admin_store_error(placeholder.error()));
      task.text = protocol::SecretBytes(*placeholder);
    }
    // Every text is checked before the first hash, so a bad one costs no hashing time.
    if (auto checked = accounts::check_password_rule(task.text.expose().view()); !checked) {
      return std::unexpected(admin_store_error(checked.error()));
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// What the hashing threads share. The next task is taken from a counter; the progress goes as
// far as every task before it has ended, so it is reported in list order however the threads
// finish.
struct HashRun {
  HashRun(std::vector<PasswordTask>& work, const PasswordHasher& hasher, const PasswordProgress& report,
          const StopCheck& stop)
      : tasks(work), hash(hasher), progress(report), stopping(stop), hashes(work.size()), finished(work.size(), false) {}

  void work() {
    for (;;) {
      if (failed.load() || stopped.load()) return;
      if (stopping && stopping()) {
        stopped.store(true);
        return;
      }
      const std::size_t index = next.fetch_add(1);
      if (index >= tasks.size()) return;
      auto hashed = hash(tasks[index].text.expose().view());
      std::lock_guard lock(mutex);
      if (!hashed) {
        failed.store(true);
        if (!first_failure || index < first_failure->first) first_failure.emplace(index, std::move(hashed.error()));
        continue;
      }
      hashes[index] = std::move(*hashed);
      finished[index] = true;
      const std::size_t before = reported;
      while (reported < tasks.size() && finished[reported]) ++reported;
      if (reported != before && progress) progress(reported, tasks.size());
    }
  }

  std::vector<PasswordTask>& tasks;
  const PasswordHasher& hash;
  const PasswordProgress& progress;
  const StopCheck& stopping;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> stopped{false};
  std::mutex mutex;  // guards everything below
  std::vector<std::string> hashes;
  std::vector<bool> finished;
  std::size_t reported = 0;
  std::optional<std::pair<std::size_t, db::StoreError>> first_failure;
};

// Counts the helper jobs still alive; a job the pool drops unrun ends its count as well, since
// the count goes with the job object.
class HelperCount {
 public:
  class Token {
   public:
    explicit Token(HelperCount& count) : count_(&count) {}
    Token(Token&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    Token& operator=(Token&&) = delete;
    ~Token() {
      if (count_) count_->release();
    }

   private:
    HelperCount* count_;
  };

  Token acquire() {
    std::lock_guard lock(mutex_);
    ++alive_;
    return Token(*this);
  }
  void wait_for_none() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return alive_ == 0; });
  }

 private:
  void release() {
    std::lock_guard lock(mutex_);
    if (--alive_ == 0) ended_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t alive_ = 0;
};

void run_hashes(HashRun& run, const PasswordJobs& jobs) {
  const std::size_t helpers =
      jobs.pool == nullptr || jobs.workers <= 1 ? 0 : std::min(jobs.workers, run.tasks.size()) - 1;
  HelperCount count;
  for (std::size_t i = 0; i < helpers; ++i) {
    auto job = [&run, token = count.acquire()]() mutable {
      const auto held = std::move(token);
      run.work();
    };
    // A refused job is dropped, which ends its count; the calling thread does its share.
    (void)jobs.pool->submit(std::move(job));
  }
  run.work();
  count.wait_for_none();
}

}  // namespace

std::size_t password_workers() { return std::max<std::size_t>(1, rt::usable_processors() / 2); }

AdminImportError admin_store_error(const db::StoreError& error) {
  return AdminImportError::of_import(facenap_import::store_import_error(error));
}

std::expected<PreparedPasswords, AdminImportError> prepare_import_passwords(const PreparedImport& prepared,
                                                                            const PasswordProgress& progress,
                                                                            const PasswordJobs& jobs) {
  auto tasks = collect_password_tasks(prepared);
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  PreparedPasswords passwords;
  if (tasks->empty()) return passwords;
  const PasswordHasher full_cost = [](std::string_view text) { return security::hash_password(text); };
  HashRun run(*tasks, jobs.hash ? jobs.hash : full_cost, progress, jobs.stopping);
  run_hashes(run, jobs);
  if (run.stopped.load()) return std::unexpected(AdminImportError::of(facenap_review::AdminImportErrorKind::Stopped));
  if (run.first_failure) return std::unexpected(admin_store_error(run.first_failure->second));
  for (std::size_t i = 0; i < tasks->size(); ++i) {
    passwords.insert_or_assign((*tasks)[i].line, PreparedPassword{std::move((*tasks)[i].text), std::move(run.hashes[i])});
  }
  return passwords;
}

}  // namespace korvane::import_apply
