// Why a receive gave no value; shared by mpsc, oneshot and watch.
#pragma once

#include <string_view>

namespace korvane::rt {

// The sending side is gone and nothing is left to receive.
enum class RecvError { Closed };

enum class TryRecvError { Empty, Closed };

enum class RecvTimeoutError { Timeout, Closed };

inline std::string_view to_string(RecvError) { return "channel closed"; }

inline std::string_view to_string(TryRecvError error) {
  switch (error) {
    case TryRecvError::Empty: return "channel empty";
    case TryRecvError::Closed: return "channel closed";
  }
  return "receive failed";
}

inline std::string_view to_string(RecvTimeoutError error) {
  switch (error) {
    case RecvTimeoutError::Timeout: return "receive timed out";
    case RecvTimeoutError::Closed: return "channel closed";
  }
  return "receive failed";
}

}  // namespace korvane::rt
