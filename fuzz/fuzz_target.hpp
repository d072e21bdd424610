#pragma once
// Fuzz targets: each is an entry point in the libFuzzer form, int(const uint8_t*, size_t), that
// feeds arbitrary bytes to one decoder of peer or file input and checks what must hold whatever
// the input. KORVANE_FUZZ_TARGET(name) defines one and registers it under its name: the corpus
// replay that CI runs takes every target over fuzz/corpus/<name>/, and the fuzzing build of
// scripts/fuzz.sh makes one executable per target around it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

namespace korvane::fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  std::string_view name;
  Entry entry;
};

// Adds a target at static initialisation; the answer only makes the call an initialiser.
bool register_target(std::string_view name, Entry entry);

// Every registered target, in name order.
std::span<const Target> targets();

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that every input must keep; a breach ends the run as a crash, which the fuzzer
// records and the replay reports.
inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace korvane::fuzz

#define KORVANE_FUZZ_TARGET(name)                                             \
  static int korvane_fuzz_##name(const std::uint8_t* data, std::size_t size); \
  [[maybe_unused]] static const bool korvane_fuzz_registered_##name =         \
      ::korvane::fuzz::register_target(#name, korvane_fuzz_##name);           \
  static int korvane_fuzz_##name([[maybe_unused]] const std::uint8_t* data,   \
                                 [[maybe_unused]] std::size_t size)
