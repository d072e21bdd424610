#pragma once
// The protocol language reload watcher: one task, started by service start-up, that reloads
// the language file when the protocol-language setting changes. Its only state is the stamp
// it last acted on. Included by start-up wiring only (it brings in the async runtime).

#include <filesystem>
#include <string>
#include <utility>

#include "protocol/language/language_file.hpp"
#include "protocol/language/language_loader.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::protocol_language {

// Remembers the last stamp; a new stamp that differs from it asks for a reload.
class LanguageStampTracker {
 public:
  explicit LanguageStampTracker(LanguageFileStamp initial) : last_(std::move(initial)) {}

  // True (and remembers the stamp) when it differs from the last one.
  bool update(LanguageFileStamp stamp) {
    if (stamp == last_) return false;
    last_ = std::move(stamp);
    return true;
  }

  const LanguageFileStamp& last() const { return last_; }

 private:
  LanguageFileStamp last_;
};

// The change notification of the protocol-language setting: `co_await signal.changed()`
// waits for the next accepted change and answers false once the notifying side is gone.
template <class Signal>
concept LanguageChangeSignal = requires(Signal& signal) {
  { signal.changed() } -> std::same_as<rt::Awaitable<bool>>;
};

// Runs until the signal's sender is gone. `current_language_name()` copies the configured
// name out of the shared settings (holding their read lock only while copying). A change
// whose stamp (trimmed name, file modification time) equals the last one loads nothing; any
// other runs the loader on the blocking pool and waits for it, so loads never overlap. The
// language configured at start-up was loaded by the application; this task does not load it.
template <LanguageChangeSignal Signal, class NameSource>
rt::Awaitable<void> run_protocol_language_watcher(std::filesystem::path data_root, Signal signal,
                                                  NameSource current_language_name,
                                                  DiagnosticLine diagnostic) {
  auto stamp_now = [&data_root, &current_language_name] {
    return language_file_stamp(data_root, current_language_name());
  };
  LanguageStampTracker tracker(co_await rt::run_in_place(stamp_now));
  while (co_await signal.changed()) {
    LanguageFileStamp stamp = co_await rt::run_in_place(stamp_now);
    if (!tracker.update(stamp)) continue;
    auto load = [&data_root, &tracker, &diagnostic] {
      load_protocol_language(data_root, tracker.last().name, diagnostic);
    };
    co_await rt::run_in_place(load);
  }
}

}  // namespace korvane::protocol_language
