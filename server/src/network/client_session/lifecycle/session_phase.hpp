#pragma once
// Where a client session stands: waiting for its login, waiting for the login's answer, logged
// in, or closing (set once by the end of the session and never left).

#include <cstdint>

namespace korvane::open_nap_session {

enum class SessionPhase : std::uint8_t {
  AwaitingLogin = 0,
  LoginSubmitted = 1,
  LoggedIn = 2,
  Closing = 3,
};

}  // namespace korvane::open_nap_session
