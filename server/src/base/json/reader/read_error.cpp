#include "base/json/reader/read_error.hpp"

#include <fmt/core.h>

namespace korvane::json {

std::string ReadError::text() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string ReadError::text_with_path() const {
  if (path.empty()) return text();
  return fmt::format("{}: {}", path, text());
}

}  // namespace korvane::json
