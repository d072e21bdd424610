// The machine identifier: the first readable file, trimmed; an empty first file is no machine id
// (the second is not read); a missing or non-UTF-8 first file falls through to the second.

#include "network/dynvale_link/client/machine_id.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "device_id.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::dynvale_client {
namespace {

TEST(MachineIdTest, FirstReadableFileTrimmed) {
  struct Case {
    const char* name;
    std::optional<std::string> first;   // none: no such file
    std::optional<std::string> second;
    std::optional<std::string> id;
  };
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"first file with a line feed", hex32 + "\n", "other", hex32},
      {"first file missing", std::nullopt, " " + hex32 + " \n", hex32},
      {"first file only white space", " \n\t", hex32, std::nullopt},
      {"first file not UTF-8", "\xff\xfe", hex32, hex32},
      {"neither file", std::nullopt, std::nullopt, std::nullopt},
      {"second file empty", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_helpers::ScratchDir scratch;
    const std::array<std::filesystem::path, 2> files = {scratch / "machine-id", scratch / "dbus-machine-id"};
    if (c.first) std::ofstream(files[0], std::ios::binary) << *c.first;
    if (c.second) std::ofstream(files[1], std::ios::binary) << *c.second;
    EXPECT_EQ(read_machine_id(files), c.id);
  }
}

TEST(MachineIdTest, DeviceIdIsTheSameForTheTrimmedId) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  test_helpers::ScratchDir scratch;
  const std::array<std::filesystem::path, 2> files = {scratch / "a", scratch / "b"};
  std::ofstream(files[0], std::ios::binary) << hex32 << "\n";
  const auto id = read_machine_id(files);
  ASSERT_TRUE(id);
  EXPECT_EQ(encoding::derive_device_id(*id), encoding::derive_device_id(hex32));
  const std::string device = encoding::derive_device_id(*id);
  EXPECT_EQ(device.size(), 64u);
  EXPECT_EQ(device.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace korvane::dynvale_client
