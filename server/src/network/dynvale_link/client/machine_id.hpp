#pragma once
// The machine identifier the device id is derived from: the first readable of the two system
// files, trimmed. Blocking (two small file reads); callers run it on the blocking pool.

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane::dynvale_client {

inline const std::array<std::filesystem::path, 2> kMachineIdFiles = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

// The first file that reads as UTF-8 text, white space removed at both ends; none when neither
// reads, or when the text read is empty (the second file is then not read).
[[nodiscard]] std::optional<std::string> read_machine_id(
    const std::array<std::filesystem::path, 2>& files = kMachineIdFiles);

}  // namespace korvane::dynvale_client
