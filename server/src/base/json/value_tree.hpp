#pragma once
// JSON as an in-memory boost::json::value: built by the server's own reader (the later of two
// equal keys wins, nesting limited as for records), read into declared records by the same
// engine as text, and written by the server's own writer. Include only where a tree is needed.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::json {

[[nodiscard]] std::expected<boost::json::value, ReadError> parse_to_value(std::string_view text);

// Reads the source's next value, whatever it is, into a tree (for readers that must look at a
// value before they know its record).
bool read_value_tree(Source& source, boost::json::value& out);

// Reads a value into the record that `declaration` describes; refusals carry the message only.
[[nodiscard]] std::expected<void, ReadError> read_value(const boost::json::value& value,
                                                        const RecordSpec& declaration,
                                                        void* record);

template <DeclaredRecord T>
[[nodiscard]] std::expected<T, ReadError> read_from_value(const boost::json::value& value) {
  T record{};
  auto done = read_value(value, record_spec(&record), &record);
  if (!done) return std::unexpected(std::move(done.error()));
  return record;
}

// Objects keep the value's member order.
[[nodiscard]] std::expected<std::string, WriteError> write_value(const boost::json::value& value,
                                                                 Style style = Style::compact);
// Object keys sorted by byte order at every level, compact.
[[nodiscard]] std::expected<std::string, WriteError> write_sorted(const boost::json::value& value);
// The same for an object, without copying it into a value.
[[nodiscard]] std::expected<std::string, WriteError> write_sorted(const boost::json::object& object);

}  // namespace korvane::json
