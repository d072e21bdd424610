#include "rt/tasks/join_error.hpp"

namespace korvane::rt {

std::string_view to_string(JoinErrorKind kind) {
  switch (kind) {
    case JoinErrorKind::Cancelled: return "task was cancelled";
    case JoinErrorKind::Panicked: return "task panicked";
  }
  return "task failed";
}

std::string JoinError::message() const {
  std::string text{to_string(kind_)};
  if (!panic_) return text;
  try {
    std::rethrow_exception(panic_);
  } catch (const std::exception& e) {
    text += ": ";
    text += e.what();
  } catch (...) {
    text += ": unknown exception";
  }
  return text;
}

}  // namespace korvane::rt
