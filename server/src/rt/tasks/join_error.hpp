// Why a task or a blocking job gave no value: it was cancelled, or it ended with an exception.
// Used by every rt handle that can be joined.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvane::rt {

enum class JoinErrorKind { Cancelled, Panicked };

class JoinError {
 public:
  static JoinError cancelled() { return JoinError{JoinErrorKind::Cancelled, nullptr}; }
  static JoinError panicked(std::exception_ptr cause) { return JoinError{JoinErrorKind::Panicked, std::move(cause)}; }

  JoinErrorKind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == JoinErrorKind::Cancelled; }
  bool is_panic() const { return kind_ == JoinErrorKind::Panicked; }
  // The exception that ended a panicked task; null for a cancelled one.
  const std::exception_ptr& panic() const { return panic_; }

  // "task was cancelled" or "task panicked: <what() of the exception>".
  std::string message() const;

 private:
  JoinError(JoinErrorKind kind, std::exception_ptr panic) : kind_(kind), panic_(std::move(panic)) {}

  JoinErrorKind kind_;
  std::exception_ptr panic_;
};

std::string_view to_string(JoinErrorKind kind);

}  // namespace korvane::rt
