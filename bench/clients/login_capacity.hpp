#pragma once
// The capacity pass of the login load test: one server filled with idle logged-in sessions,
// burst after burst, each burst acknowledged before the next; the time of each burst and the
// server's resident and anonymous memory after it, and what they put 100,000 sessions at.

#include <cstddef>

namespace korvane::login_load {

// Runs the pass for `sessions` sessions in bursts of `burst` and prints its figures; 0 when every
// burst was logged in whole.
int run_capacity(std::size_t sessions, std::size_t burst);

}  // namespace korvane::login_load
