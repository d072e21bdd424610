#pragma once
// The errors of the login auth service.

#include <cstdint>
#include <string_view>

namespace korvane::login_auth {

enum class LoginAuthError : std::uint8_t {
  Storage = 0,      // the store work failed; its error is not passed on
  Unavailable = 1,  // no permit (a limit was closed) or the job ended without an answer
};

// "login account storage failed", "login password verifier is unavailable".
std::string_view message(LoginAuthError error);

// A store-job limit above the largest permit count a semaphore takes.
struct StoreJobLimitTooLarge {
  std::uint64_t requested = 0;
  std::uint64_t maximum = 0;
  friend bool operator==(const StoreJobLimitTooLarge&, const StoreJobLimitTooLarge&) = default;
};

// Why a claim of a legacy credential failed, as its diagnostic line words it.
enum class ClaimFailure : std::uint8_t {
  AccountState = 0,     // "account-state": the account is gone or not in the expected state
  InvalidPassword = 1,  // "invalid-password": the store refused the password
  Infrastructure = 2,   // "infrastructure": anything else, the job runner included
};
std::string_view claim_failure_word(ClaimFailure failure);

}  // namespace korvane::login_auth
