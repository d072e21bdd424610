// Names of OS threads: the kernel keeps at most 15 bytes, the registry here keeps the full name
// for logs and diagnostics. Any thread may name itself or look names up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvane::rt {

// The kernel's limit for a thread name, without the terminating NUL.
inline constexpr std::size_t kMaxOsThreadNameBytes = 15;

// The prefix of `full` that the kernel is given: at most 15 bytes, never ending inside a UTF-8
// sequence.
std::string_view os_thread_name(std::string_view full);

// Names the calling thread: the OS gets the truncated name, the registry the full one until the
// thread exits.
void name_current_thread(std::string_view full);

// The full name of the calling thread, or "" when it was never named.
std::string current_thread_name();

// The full name of a live named thread.
std::optional<std::string> thread_name(std::thread::id id);

// The full names of every live named thread, sorted (a name appears once per thread).
std::vector<std::string> live_thread_names();

}  // namespace korvane::rt
