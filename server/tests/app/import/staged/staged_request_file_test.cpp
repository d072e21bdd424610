// The staged request's file: only its owner can read it, its bytes reach the disk before the
// rename makes it the request, a failed step leaves no temporary file and the earlier request
// untouched; and at the next start it is removed before it is parsed, so that a request this
// server cannot apply is reported once and never again.

#include "app/import/staged/staged_request_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json/record_reader.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::staged_import {
namespace {

namespace fs = std::filesystem;
using facenap_review::AdminImportErrorKind;
using test_helpers::ScratchDir;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, std::string_view text, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(StagedRequestFile, OnlyItsOwnerMayReadIt) {
  struct Case {
    const char* name;
    mode_t mask;
    bool stale_temporary;  // an earlier failed attempt left one, readable by everyone
    bool earlier_request;
  };
  const Case cases[] = {
      {"no mask at all", 0, false, false},
      {"the usual mask", 022, false, false},
      {"a stale world-readable temporary file", 0, true, false},
      {"over an earlier request", 022, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    UmaskScope mask(c.mask);
    if (c.stale_temporary) put(staged_import_request_temporary_path(root.path()), "stale and longer than the new", 0666);
    if (c.earlier_request) put(staged_import_request_path(root.path()), "earlier", 0666);
    ASSERT_TRUE(write_request_file(root.path(), R"({"version":3})").has_value());
    EXPECT_EQ(contents(staged_import_request_path(root.path())), R"({"version":3})");
    EXPECT_EQ(mode_of(staged_import_request_path(root.path())), 0600u);
    EXPECT_FALSE(fs::exists(staged_import_request_temporary_path(root.path())));
  }
}

// The real steps, each noted by name, and the named one failing instead of running.
backup_restore::AtomicWriteSteps watched_steps(std::vector<std::string>& calls, const std::string& failing) {
  auto real = backup_restore::real_atomic_write_steps();
  const std::error_code failure = std::make_error_code(std::errc::no_space_on_device);
  backup_restore::AtomicWriteSteps steps = real;
  steps.create = [&calls, failing, failure, real](const fs::path& tmp, unsigned mode,
                                                   bool exact) -> std::expected<int, std::error_code> {
    calls.push_back("create");
    if (failing == "create") return std::unexpected(failure);
    return real.create(tmp, mode, exact);
  };
  steps.write_all = [&calls, failing, failure, real](int fd, std::string_view bytes) {
    calls.push_back("write");
    // A short write: part of the bytes reach the file before the failure.
    if (failing == "write") return real.write_all(fd, bytes.substr(0, 3)), failure;
    return real.write_all(fd, bytes);
  };
  steps.flush = [&calls, failing, failure, real](int fd) {
    calls.push_back("flush");
    return failing == "flush" ? failure : real.flush(fd);
  };
  steps.close = [&calls, failing, failure, real](int fd) {
    calls.push_back("close");
    const auto closed = real.close(fd);
    return failing == "close" ? failure : closed;
  };
  steps.rename = [&calls, failing, failure, real](const fs::path& from, const fs::path& to) {
    calls.push_back("rename");
    return failing == "rename" ? failure : real.rename(from, to);
  };
  steps.sync_directory = [&calls, real](const fs::path& dir) {
    calls.push_back("sync-folder");
    return real.sync_directory(dir);
  };
  return steps;
}

TEST(StagedRequestFile, FlushedBeforeItsRenameAndNothingPartialOnAFailure) {
  struct Case {
    std::string failing;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"", {"create", "write", "flush", "close", "rename", "sync-folder"}},
      {"create", {"create"}},
      {"write", {"create", "write", "close"}},
      {"flush", {"create", "write", "flush", "close"}},
      {"close", {"create", "write", "flush", "close"}},
      {"rename", {"create", "write", "flush", "close", "rename"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("failing: " + c.failing);
    ScratchDir root;
    put(staged_import_request_path(root.path()), "earlier request", 0600);
    std::vector<std::string> calls;
    const auto written = write_request_file(root.path(), "the new request", watched_steps(calls, c.failing));
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(fs::exists(staged_import_request_temporary_path(root.path())));
    if (c.failing.empty()) {
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(contents(staged_import_request_path(root.path())), "the new request");
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error(), std::errc::no_space_on_device);
      EXPECT_EQ(contents(staged_import_request_path(root.path())), "earlier request");
    }
  }
}

std::string valid_request(std::uint32_t version) {
  import_review::RestartRequest request;
  request.version = version;
  request.targets = {admin::ImportTarget::Settings};
  request.files = {{"config", "[Server]\r\n"}};
  request.actor = "root";
  return json::write_json(request).value();
}

TEST(TakingTheStagedRequest, RemovedBeforeItIsParsed) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AdminImportErrorKind> error;
  };
  const Case cases[] = {
      {"a request of this version", valid_request(3), std::nullopt},
      {"a request of version 2", valid_request(2), AdminImportErrorKind::RequestFormat},
      {"a request of version 4", valid_request(4), AdminImportErrorKind::RequestFormat},
      {"an unknown key", R"({"version":3,"later":true})", AdminImportErrorKind::RequestFormat},
      {"no JSON at all", "\x01\x02", AdminImportErrorKind::RequestFormat},
      {"an empty file", "", AdminImportErrorKind::RequestFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    put(staged_import_request_path(root.path()), c.text, 0600);
    const auto taken = take_staged_import_request(root.path());
    EXPECT_FALSE(fs::exists(staged_import_request_path(root.path())));
    if (c.error) {
      ASSERT_FALSE(taken.has_value());
      EXPECT_EQ(taken.error().kind, *c.error);
    } else {
      ASSERT_TRUE(taken.has_value());
      ASSERT_TRUE(taken->has_value());
      EXPECT_EQ((*taken)->files.at("config"), "[Server]\r\n");
    }
    // The next start finds nothing staged.
    const auto again = take_staged_import_request(root.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
  }
}

TEST(TakingTheStagedRequest, WhatCannotBeReadStaysForTheNextStart) {
  ScratchDir root;
  const auto none = take_staged_import_request(root.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Not a file: neither read nor removed (nor waited on, as a FIFO would be).
  fs::create_directories(staged_import_request_path(root.path()));
  const auto folder = take_staged_import_request(root.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, AdminImportErrorKind::RequestIo);
  EXPECT_TRUE(fs::is_directory(staged_import_request_path(root.path())));

  fs::remove(staged_import_request_path(root.path()));
  ASSERT_EQ(::mkfifo(staged_import_request_path(root.path()).c_str(), 0600), 0);
  const auto fifo = take_staged_import_request(root.path());
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind, AdminImportErrorKind::RequestIo);
}

}  // namespace
}  // namespace korvane::staged_import
