#pragma once
// Table runners for the request document tests: bodies that read as a given record, and
// bodies refused with a given answer text (path, message and position).

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader/read_error.hpp"

namespace korvane::admin::testing {

template <class T>
using Reader = std::expected<T, json::ReadError> (*)(std::string_view);

template <class T>
std::optional<std::string> refusal_text(const std::expected<T, json::ReadError>& read) {
  if (read) return std::nullopt;
  return read.error().text_with_path();
}

template <class T>
struct ReadCase {
  std::string_view body;
  T expected;
};

template <class T>
void expect_reads(Reader<T> reader, const std::vector<ReadCase<T>>& cases) {
  for (const ReadCase<T>& c : cases) {
    SCOPED_TRACE(c.body);
    auto document = reader(c.body);
    ASSERT_TRUE(document.has_value()) << document.error().text_with_path();
    EXPECT_EQ(*document, c.expected);
  }
}

struct RefusalCase {
  std::string body;
  std::string expected;
};

template <class T>
void expect_refusals(Reader<T> reader, const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(refusal_text(reader(c.body)), c.expected);
  }
}

}  // namespace korvane::admin::testing
