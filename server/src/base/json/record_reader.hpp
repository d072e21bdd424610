#pragma once
// Entry points for reading a whole JSON text into a declared record and writing one back.
// Stored and service records report ReadError::text() (message and position, no path).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::json {

// Reads the whole text as the record that `declaration` describes into `record`: after the record only
// whitespace may follow.
[[nodiscard]] std::expected<void, ReadError> read_text(std::string_view text,
                                                       const RecordSpec& declaration, void* record);

template <DeclaredRecord T>
[[nodiscard]] std::expected<T, ReadError> read_stored(std::string_view text) {
  T record{};
  auto done = read_text(text, record_spec(&record), &record);
  if (!done) return std::unexpected(std::move(done.error()));
  return record;
}

template <DeclaredRecord T>
[[nodiscard]] std::expected<std::string, WriteError> write_json(const T& record,
                                                                Style style = Style::compact) {
  Writer writer(style);
  write_record(writer, record_spec(&record), &record);
  return writer.finish();
}

}  // namespace korvane::json
