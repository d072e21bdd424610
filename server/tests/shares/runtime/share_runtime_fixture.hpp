#pragma once
// A runtime with its io threads and helpers for the share runtime tests: session handles, share
// records, a scratch share database, and a writer handle whose queue the test reads itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "shares/repository/share_repository.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::shares::runtime_test_support {

inline SessionHandle runtime_session(std::uint8_t id, std::uint64_t generation = 1) {
  SessionHandle handle;
  handle.id.bytes[5] = id;
  handle.generation = generation;
  return handle;
}

inline share_writer::AddShare runtime_share(std::string name, std::int64_t size = 100) {
  return share_writer::AddShare{std::move(name), size, share_writer::Mp3Media{128, 44100, 200}, true};
}

class ShareRuntimeTest : public ::testing::Test {
 protected:
  ShareRuntimeTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-sharert-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) dir_ = made;
  }
  ~ShareRuntimeTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  template <class T>
  T run(rt::Awaitable<T> body) {
    return rt::block_on(runtime_, std::move(body));
  }

  ShareRepository open_repository() {
    auto repository = open_share_repository(dir_ / "shares.sqlite", share_schema_statements());
    EXPECT_TRUE(repository.has_value());
    return *repository;
  }

  std::filesystem::path dir_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
};

}  // namespace korvane::shares::runtime_test_support
