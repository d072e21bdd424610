#pragma once
// ReadError: why a JSON document was refused, with the failing path and the reader's position.
// Made by the JSON layer; callers turn it into a request answer or a stored-record message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::json {

// Syntax: the text is not the JSON the reader can go on with (request answer 400).
// Data: well-formed JSON that does not fit the record (request answer 422).
enum class ErrorClass : std::uint8_t { syntax, data };

// 1-based line; column counts the bytes read on that line up to where reading stopped.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct ReadError {
  ErrorClass kind = ErrorClass::syntax;
  std::string path;  // empty when the failing value is the document's own record
  std::string message;
  std::optional<Position> position;  // absent when reading from an in-memory value

  // "<message> at line L column C": the form of stored and service records (no path).
  std::string text() const;
  // "<path>: <message> at line L column C": the form of request answers.
  std::string text_with_path() const;
};

}  // namespace korvane::json
