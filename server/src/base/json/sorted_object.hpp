#pragma once
// SortedObject: a JSON object built member by member and written with its keys in ascending byte
// order, whatever the order they were set in; setting a key again replaces its value. For the
// documents whose format keeps their keys sorted (error documents, reports) and that are built
// from several places.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/writer.hpp"

namespace korvane::json {

class SortedObject {
 public:
  void text(std::string key, std::string_view value);
  void number(std::string key, std::uint64_t value);
  void signed_number(std::string key, std::int64_t value);
  void null(std::string key);
  void texts(std::string key, std::vector<std::string> values);
  void nested(std::string key, SortedObject inner);
  // A value that is already JSON text, written as it is.
  void raw(std::string key, std::string json_text);

  void write(Writer& writer) const;
  // The compact text; only a text that is not valid UTF-8 makes it fail.
  [[nodiscard]] std::expected<std::string, WriteError> compact() const;

 private:
  void set(std::string key, std::function<void(Writer&)> value);
  std::map<std::string, std::function<void(Writer&)>> members_;
};

}  // namespace korvane::json
