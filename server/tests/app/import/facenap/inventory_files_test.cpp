#include "app/import/facenap/inventory_files.hpp"


#include <sys/stat.h>

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "data_roots/scratch_dir.hpp"

namespace korvane::facenap {
namespace {

using test_helpers::ScratchDir;

TEST(InventoryFiles, EntryStatusDoesNotFollowLinks) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "dir");
  std::filesystem::create_directory_symlink(scratch / "dir", scratch / "link");
  const auto status = read_entry_metadata(scratch / "link");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->type, InventoryEntryType::Symlink);
  EXPECT_EQ(status->size, (scratch / "dir").native().size());
  EXPECT_EQ(read_entry_metadata(scratch / "dir")->type, InventoryEntryType::Directory);
  EXPECT_EQ(read_symlink_target(scratch / "link"), scratch / "dir");
  EXPECT_EQ(canonicalize_path(scratch / "link" / ".." / "dir"), canonicalize_path(scratch / "dir"));
  EXPECT_FALSE(read_entry_metadata(scratch / "missing").has_value());
}

TEST(InventoryFiles, ListingAndHashing) {
  ScratchDir scratch;
  std::ofstream(scratch / "empty");
  std::ofstream(scratch / "abc") << "abc";
  const auto listed = list_directory_paths(scratch.path());
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  std::filesystem::create_directory(scratch / "nothing");
  EXPECT_EQ(list_directory_paths(scratch / "nothing"), std::vector<std::filesystem::path>{});
  EXPECT_EQ(list_directory_paths(scratch / "abc").error().value(), ENOTDIR);

  EXPECT_EQ(sha256_file_hex(scratch / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_file_hex(scratch / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // More than one 64 KiB chunk.
  std::ofstream(scratch / "large") << std::string(65536 * 2 + 1, 'a');
  EXPECT_EQ(sha256_file_hex(scratch / "large")->size(), 64u);
  EXPECT_EQ(sha256_file_hex(scratch / "missing").error().value(), ENOENT);
}

TEST(InventoryFiles, HashingRefusesLinksFifosAndDevicesWithoutWaiting) {
  ScratchDir scratch;
  std::ofstream(scratch / "abc") << "abc";
  std::filesystem::create_symlink(scratch / "abc", scratch / "link");
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  auto fifo = std::async(std::launch::async, [&] { return sha256_file_hex(scratch / "fifo"); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(2)), std::future_status::ready) << "hashing a FIFO waited for a writer";
  EXPECT_EQ(fifo.get().error(), std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(sha256_file_hex(scratch / "link").error().value(), ELOOP);
  EXPECT_EQ(sha256_file_hex("/dev/null").error(), std::make_error_code(std::errc::invalid_argument));
}

TEST(InventoryFiles, MarkingFlagsTheFirstMatchingEntry) {
  std::vector<InventoryEntry> entries(3);
  entries[0].path = "a";
  entries[1].path = "a/b";
  entries[2].path = "a/b";
  mark_inventory_entry(entries, "/root//a/b/", "/root", true);
  EXPECT_TRUE(entries[1].unreadable);
  EXPECT_TRUE(entries[1].escape);
  EXPECT_FALSE(entries[2].unreadable);
  mark_inventory_entry(entries, "/root/a/b", "/root", false);
  EXPECT_TRUE(entries[1].escape);  // an escape once set stays
  mark_inventory_entry(entries, "/elsewhere/a", "/root", true);
  mark_inventory_entry(entries, "/root/c", "/root", true);
  EXPECT_FALSE(entries[0].unreadable);

  EXPECT_TRUE(is_below("/root", "/root"));
  EXPECT_TRUE(is_below("/root/x", "/root/"));
  EXPECT_FALSE(is_below("/rootx", "/root"));
  EXPECT_FALSE(is_below("/", "/root"));
}

}  // namespace
}  // namespace korvane::facenap
