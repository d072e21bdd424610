// The real korvane-server's import-facenap --apply killed at each step of its swap: the files each
// kill leaves, arranged from the databases of a finished import, and what the next serve and init
// do with them; and the command killed for real the moment a file of its swap appears, whose
// leftovers must be one of those arrangements.

#include <signal.h>
#include <sys/inotify.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/operations/backup_restore/generation.hpp"
#include "base/security/credential_form.hpp"
#include "binary/reserved_port.hpp"
#include "binary/server_process.hpp"
#include "data_roots/loopback_data_root.hpp"
#include "data_roots/scratch_dir.hpp"
#include "data_roots/served_password_hashes.hpp"

namespace korvane::end_to_end {
namespace import_swap_kill_end_to_end {

using namespace test_helpers;
namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An installation of two members.
void write_installation(const fs::path& folder) {
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  fs::create_directories(folder);
  write_file(folder / "config", "[Server]\r\nReportHost=korvane.example\r\n");
  write_file(folder / "users", "# version 3\r\nalice " + form + " 1 0 0 10.0.0.1 1700000000 0 5 0 0 0\r\nbob " + form +
                                   " 1 0 0 10.0.0.2 1700000000 0 5 0 0 0\r\n");
  write_file(folder / "servers", "# Version 2\r\n");
}

// Which database a file of the swap holds: the earlier main.sqlite (without the two members), the
// import (with them), or the bytes of a copy still being written.
enum class Db { None, Earlier, Imported, Partial };

const char* name_of(Db db) {
  switch (db) {
    case Db::None: return "none";
    case Db::Earlier: return "the earlier database";
    case Db::Imported: return "the import";
    case Db::Partial: return "a partial copy";
  }
  return "?";
}

// The files of the swap in a data root.
struct Layout {
  Db main = Db::None;         // main.sqlite
  Db staged_copy = Db::None;  // state/facenap-import.sqlite
  Db pending = Db::None;      // state/pending-restore.sqlite
  Db moved_aside = Db::None;  // state/main-before-restore.sqlite
  bool mark = false;          // state/pending-restore.import
  friend bool operator==(const Layout&, const Layout&) = default;
};

std::string describe(const Layout& layout) {
  return std::string("main=") + name_of(layout.main) + " staged=" + name_of(layout.staged_copy) +
         " pending=" + name_of(layout.pending) + " moved-aside=" + name_of(layout.moved_aside) +
         " mark=" + (layout.mark ? "yes" : "no");
}

const fs::path kStagedCopy = "state/facenap-import.sqlite";
const fs::path kPending = "state/pending-restore.sqlite";
const fs::path kMovedAside = "state/main-before-restore.sqlite";
const fs::path kMark = "state/pending-restore.import";

Db held_by(const fs::path& path) {
  if (!fs::exists(path)) return Db::None;
  // Immutable: a look that made -wal or -shm files beside a staged or moved-aside database would
  // change what the next start does with it.
  auto connection = backup_restore::open_read_only_snapshot(path);
  if (!connection) return Db::Partial;
  // The two members are the import's; a served database may hold accounts of its own besides.
  auto users = db::query_single_row(*connection,
                                    "SELECT CAST(COUNT(*) AS TEXT) FROM users WHERE username IN ('alice', 'bob')", {},
                                    db::read_text_column);
  if (!users) return Db::Partial;
  return *users == "0" ? Db::Earlier : *users == "2" ? Db::Imported : Db::Partial;
}

Layout layout_of(const fs::path& root) {
  return Layout{held_by(root / "main.sqlite"), fs::exists(root / kStagedCopy) ? Db::Partial : Db::None,
                held_by(root / kPending), held_by(root / kMovedAside), fs::exists(root / kMark)};
}

// What a kill at one step leaves, and what the next start and init do with it.
struct Step {
  const char* name;
  Layout files;
  bool starts;  // serve starts, else it ends with exit code 1
  Db keeps;     // what main.sqlite holds once it has served
  std::vector<std::string> lines;
  bool init_refuses;
};

// The databases the arrangements are made of, from one finished import: the earlier main.sqlite
// and the import, standalone and set to serve on the test's loopback port, and a data root with
// the import's pre-import backup to lay them into.
class ImportSwapKill : public ::testing::Test {
 protected:
  void SetUp() override {
    write_installation(source);
    ASSERT_EQ(run_server({"init", "--data-dir", fresh}).exit_code, 0);
    fs::copy(fresh, made, fs::copy_options::recursive);
    const ProcessResult applied = import_into(made);
    ASSERT_EQ(applied.exit_code, 0) << applied.err;
    for (const auto& entry : fs::directory_iterator(made / "backups")) {
      const std::string name = entry.path().filename().native();
      if (name.starts_with("main-pre-import-") && name.ends_with(".sqlite")) backup_file = name;
    }
    ASSERT_FALSE(backup_file.empty());
    ASSERT_NO_FATAL_FAILURE(serving_copy(fresh, earlier));
    ASSERT_NO_FATAL_FAILURE(serving_copy(made, imported));
  }

  ProcessResult import_into(const fs::path& root) {
    ServerProcess process({"import-facenap", "--source", source.native(), "--data-root", root.native(), "--apply"});
    auto result = process.finish_within(std::chrono::seconds(120));
    EXPECT_TRUE(result.has_value()) << "import-facenap did not end";
    return result.value_or(ProcessResult{});
  }

  // The root's main.sqlite, set to serve on the port, as one standalone file.
  void serving_copy(const fs::path& root, const fs::path& to) {
    const fs::path dir = scratch / ("copy-" + to.stem().native());
    fs::create_directories(dir);
    for (const char* suffix : {"", "-wal"}) {
      if (fs::exists(root.native() + "/main.sqlite" + suffix)) {
        fs::copy_file(root.native() + "/main.sqlite" + suffix, dir.native() + "/main.sqlite" + suffix);
      }
    }
    ASSERT_NO_FATAL_FAILURE(save_loopback_settings(dir, port.port(), [](open_nap_settings::OpenNapSettings& settings) {
      settings.reconnect_cooldown_enabled = false;
    }));
    ASSERT_FALSE(fs::exists(dir / "main.sqlite-wal"));
    fs::copy_file(dir / "main.sqlite", to);
  }

  // A data root of the finished import (its lock, folders and pre-import backup) holding `files`.
  fs::path arrange(const Layout& files, const std::string& name) {
    const fs::path root = scratch / name;
    fs::copy(made, root, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(root / "state")) fs::remove_all(entry.path());
    for (const char* member : {"main.sqlite", "main.sqlite-wal", "main.sqlite-shm"}) fs::remove(root / member);
    const auto place = [&](Db db, const fs::path& at) {
      if (db == Db::Earlier) fs::copy_file(earlier, root / at);
      if (db == Db::Imported) fs::copy_file(imported, root / at);
      if (db == Db::Partial) {
        write_file(root / at, std::string(4096, '\0'));
        write_file(root.native() + "/" + at.native() + "-wal", "partial");
      }
    };
    place(files.main, "main.sqlite");
    place(files.staged_copy, kStagedCopy);
    place(files.pending, kPending);
    place(files.moved_aside, kMovedAside);
    if (files.mark) write_file(root / kMark, "backup_file=" + backup_file + "\n");
    return root;
  }

  std::vector<Step> steps() const {
    const std::string applied = "KORVANE_MAIN_RESTORE_APPLIED restart_generation=new";
    const std::string unreported =
        "KORVANE_FACENAP_IMPORT_APPLIED_UNREPORTED backup_file=" + backup_file +
        " an import whose command stopped before it reported its end had staged state/pending-restore.sqlite; it is "
        "now main.sqlite, and the earlier database is kept as backups/" +
        backup_file;
    const std::string missing =
        "KORVANE_MAIN_RESTORE_UNRECOVERABLE error=current main database is missing; a swap stopped after it moved "
        "main.sqlite aside: the earlier database is whole at state/main-before-restore.sqlite, and the staged one is "
        "whole at state/pending-restore.sqlite; to undo the swap move state/main-before-restore.sqlite back to "
        "main.sqlite: the next start then swaps the staged database in again, unless state/pending-restore.sqlite is "
        "first moved out of the data root to keep the earlier data";
    const std::string left =
        "KORVANE_MAIN_RESTORE_ROLLBACK_LEFT files=state/main-before-restore.sqlite main.sqlite is in use; the copy "
        "may hold the only copy of earlier data: keep it and move it out of the data root";
    return {
        {"while the staged copy is written", {Db::Earlier, Db::Partial, Db::None, Db::None, false}, true, Db::Earlier,
         {}, false},
        {"after the mark, before the copy is renamed", {Db::Earlier, Db::Partial, Db::None, Db::None, true}, true,
         Db::Earlier, {}, false},
        {"after the copy became the pending restore", {Db::Earlier, Db::None, Db::Imported, Db::None, true}, true,
         Db::Imported, {applied, unreported}, false},
        {"after main.sqlite was moved aside", {Db::None, Db::None, Db::Imported, Db::Earlier, true}, false, Db::None,
         {missing}, true},
        {"after the copy became main.sqlite", {Db::Imported, Db::None, Db::None, Db::Earlier, true}, true,
         Db::Imported, {left}, false},
        {"after the moved-aside copy was removed", {Db::Imported, Db::None, Db::None, Db::None, true}, true,
         Db::Imported, {}, false},
        {"after the mark was removed", {Db::Imported, Db::None, Db::None, Db::None, false}, true, Db::Imported, {},
         false},
    };
  }

  // init on a copy of the root: refused with the files named where main.sqlite is missing, else
  // done; either way nothing of the swap is made, moved or removed.
  void expect_init(const fs::path& root, bool refuses) {
    const fs::path copy = root.native() + "-init";
    fs::copy(root, copy, fs::copy_options::recursive);
    const Layout before = layout_of(copy);
    const ProcessResult init = run_server({"init", "--data-dir", copy});
    if (!refuses) {
      EXPECT_EQ(init.exit_code, 0) << init.err;
      EXPECT_EQ(layout_of(copy), before) << init.err;
      return;
    }
    EXPECT_EQ(init.exit_code, 1);
    EXPECT_NE(init.err.find(R"("stage":"check-swap-files")"), std::string::npos) << init.err;
    EXPECT_NE(init.err.find("the data root holds a moved-aside or staged main database: "), std::string::npos)
        << init.err;
    EXPECT_EQ(layout_of(copy), before) << init.err;
  }

  // serve on the root: the lines, and what main.sqlite holds once it has served.
  ProcessResult serve(const fs::path& root, bool starts) {
    ServerProcess server({"serve", "--data-root", root.native(), "--admin-bind", "127.0.0.1:0"});
    if (!starts) {
      auto ended = server.finish_within(std::chrono::seconds(120));
      EXPECT_TRUE(ended.has_value()) << "serve did not end";
      return ended.value_or(ProcessResult{});
    }
    EXPECT_TRUE(server.wait_for_err(std::string(kReadyBanner))) << server.err_text();
    return server.finish_while_signalling(SIGTERM);
  }

  ScratchDir scratch;
  ReservedPort port;
  fs::path source = scratch / "facenap";
  fs::path fresh = scratch / "fresh";
  fs::path made = scratch / "made";
  fs::path earlier = scratch / "earlier.sqlite";
  fs::path imported = scratch / "imported.sqlite";
  std::string backup_file;
};

TEST_F(ImportSwapKill, EveryStepKilledLeavesARootWhoseNextStartKeepsOneDatabaseAsItsWordsSay) {
  int index = 0;
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.name);
    const std::string name = "step-" + std::to_string(index++);
    ASSERT_NO_FATAL_FAILURE(expect_init(arrange(step.files, name), step.init_refuses));

    const fs::path root = arrange(step.files, name + "-serve");
    ProcessResult served = serve(root, step.starts);
    for (const std::string& line : step.lines) EXPECT_NE(served.err.find(line + "\n"), std::string::npos) << served.err;
    if (!step.starts) {
      // Files kept as the kill left them; the one move the line names undoes the swap, and the
      // next start finishes it, saying so.
      EXPECT_EQ(served.exit_code, 1) << served.err;
      EXPECT_EQ(layout_of(root), step.files);
      fs::rename(root / kMovedAside, root / "main.sqlite");
      served = serve(root, true);
      EXPECT_NE(served.err.find("KORVANE_FACENAP_IMPORT_APPLIED_UNREPORTED backup_file=" + backup_file + " "),
                std::string::npos)
          << served.err;
    }
    EXPECT_EQ(served.exit_code, 0) << served.err;
    const Db keeps = step.starts ? step.keeps : Db::Imported;
    EXPECT_EQ(held_by(root / "main.sqlite"), keeps) << served.err;
    EXPECT_FALSE(fs::exists(root / kMark));
    // The earlier database is never gone: served, kept aside, or the pre-import backup.
    if (keeps == Db::Imported) {
      EXPECT_TRUE(fs::exists(root / "backups" / backup_file));
    }
    const bool told_as_unreported = served.err.find("KORVANE_FACENAP_IMPORT_APPLIED_UNREPORTED") != std::string::npos;
    const std::string log = read_file(root / "logs" / "operations.jsonl");
    EXPECT_EQ(log.find(R"("fields":{"backupFile":")" + backup_file + "\"}") != std::string::npos, told_as_unreported)
        << log;
  }
}

// Killed for real the moment a file of its swap appears, the command leaves one of the layouts
// above (or its finished import), and init does with it what that step's row says.
TEST_F(ImportSwapKill, AKilledImportLeavesOneOfTheKnownLayouts) {
  std::vector<Step> known = steps();
  for (const char* trigger : {"pending-restore.import", "pending-restore.sqlite", "main-before-restore.sqlite"}) {
    SCOPED_TRACE(trigger);
    const fs::path root = scratch / (std::string("killed-") + trigger);
    fs::copy(fresh, root, fs::copy_options::recursive);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (root / "state").c_str(), IN_CREATE | IN_MOVED_TO), 0);
    ServerProcess process({"import-facenap", "--source", source.native(), "--data-root", root.native(), "--apply"});
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    alignas(inotify_event) char buffer[4096];
    while (!seen && std::chrono::steady_clock::now() < deadline && ::kill(process.pid(), 0) == 0) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name) == trigger) seen = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (seen) process.signal(SIGKILL);
    }
    ::close(watch);
    const ProcessResult ended = process.finish();
    EXPECT_TRUE(seen) << ended.err;

    const Layout left = layout_of(root);
    const Step* matched = nullptr;
    for (const Step& step : known) {
      Layout expected = step.files;
      if (expected.staged_copy != Db::None) expected.staged_copy = Db::Partial;  // present, whatever it holds
      if (expected == left) matched = &step;
    }
    ASSERT_NE(matched, nullptr) << describe(left) << " exit=" << ended.exit_code << "\n" << ended.err;
    SCOPED_TRACE(matched->name);
    RecordProperty(std::string("left-by-") + trigger, matched->name);
    ASSERT_NO_FATAL_FAILURE(expect_init(root, matched->init_refuses));
  }
}

}  // namespace import_swap_kill_end_to_end
}  // namespace korvane::end_to_end
