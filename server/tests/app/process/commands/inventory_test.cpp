#include "app/process/commands/inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "app/process/command_line.hpp"
#include "data_roots/scratch_dir.hpp"

namespace korvane::lib {
namespace {

using test_helpers::ScratchDir;

constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string line_starting(const std::string& text, std::string_view prefix) {
  const auto start = text.find(prefix);
  if (start == std::string::npos) return {};
  return text.substr(start, text.find('\n', start) - start);
}

const InventoryEntry* find(const std::vector<InventoryEntry>& entries, const std::filesystem::path& path) {
  for (const auto& entry : entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

TEST(QuoteInventoryText, KeepsEveryLineOneLine) {
  struct Case {
    std::string_view bytes;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"users.txt", R"("users.txt")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {std::string_view("nul\0x", 5), R"("nul\0x")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"it's", R"("it's")"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"bad\xff\xfe", R"("bad\xFF\xFE")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"e\xcc\x81", R"("e\u{301}")"},         // a combining accent
      {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},    // no-break space
      {"zw\xe2\x80\x8b", R"("zw\u{200b}")"},  // zero-width space (a format character)
  };
  for (const auto& c : cases) EXPECT_EQ(quote_inventory_text(c.bytes), c.quoted);
}

TEST(InventoryPathOrder, ComparesComponentByComponent) {
  EXPECT_TRUE(inventory_path_less("a/b", "a-b"));
  EXPECT_FALSE(inventory_path_less("a-b", "a/b"));
  EXPECT_TRUE(inventory_path_less("a", "a/b"));
}

TEST(BuildLegacyInventory, DescribesEveryEntryWithoutFollowingLinks) {
  ScratchDir scratch;
  const auto root = scratch / "facenap";
  std::filesystem::create_directory(root);
  write_file(root / "users.txt", "");
  std::filesystem::create_directory(root / "sub");
  write_file(root / "sub" / "motd.txt", "hello");
  std::filesystem::create_symlink("/etc/passwd", root / "outside");
  std::filesystem::create_symlink(root / "missing", root / "dangling");
  std::filesystem::create_directory_symlink(root / "sub", root / "sublink");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  write_file(root / "tab\tname\xff", "");

  const auto entries = build_legacy_inventory(root);
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> paths;
  for (const auto& entry : *entries) paths.push_back(entry.path.native());
  EXPECT_EQ(paths, (std::vector<std::string>{"dangling", "outside", "pipe", "sub", "sub/motd.txt", "sublink",
                                             "tab\tname\xff", "users.txt"}));

  const auto* users = find(*entries, "users.txt");
  EXPECT_EQ(users->entry_type, facenap::InventoryEntryType::RegularFile);
  EXPECT_EQ(users->sha256, kEmptySha256);
  EXPECT_EQ(users->size, 0u);
  EXPECT_TRUE(users->modified.has_value());

  const auto* outside = find(*entries, "outside");
  EXPECT_EQ(outside->entry_type, facenap::InventoryEntryType::Symlink);
  EXPECT_TRUE(outside->symlink);
  EXPECT_TRUE(outside->escape);
  EXPECT_FALSE(outside->unreadable);
  EXPECT_FALSE(outside->sha256.has_value());
  EXPECT_EQ(outside->size, std::string("/etc/passwd").size());

  const auto* dangling = find(*entries, "dangling");
  EXPECT_TRUE(dangling->unreadable);
  EXPECT_FALSE(dangling->escape);

  const auto* sublink = find(*entries, "sublink");
  EXPECT_FALSE(sublink->escape);
  EXPECT_EQ(find(*entries, "sublink/motd.txt"), nullptr);

  EXPECT_EQ(find(*entries, "pipe")->entry_type, facenap::InventoryEntryType::Other);
  EXPECT_FALSE(find(*entries, "pipe")->unreadable);
}

TEST(BuildLegacyInventory, TheRootMustBeReadable) {
  ScratchDir scratch;
  const auto refused = build_legacy_inventory(scratch / "missing");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().id(), "selected-root-unreadable");
}

// Permission checks do not bind root: the walk runs in a child that drops to nobody.
TEST(BuildLegacyInventory, UnreadableEntriesAreFlaggedAndNotEntered) {
  ScratchDir scratch;
  const auto root = scratch / "facenap";
  std::filesystem::create_directory(root);
  ::chmod(root.c_str(), 0777);
  std::filesystem::create_directory(root / "closed");
  write_file(root / "closed" / "hidden.txt", "x");
  write_file(root / "secret.txt", "abc");
  ::chmod((root / "closed").c_str(), 0);
  ::chmod((root / "secret.txt").c_str(), 0);

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const auto entries = build_legacy_inventory(root);
    if (!entries) ::_exit(4);
    const std::string text = format_inventory_report(root, *entries);
    if (::write(report[1], text.data(), text.size()) < 0) ::_exit(5);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::string closed = line_starting(text, "path=\"closed\"\t");
  EXPECT_TRUE(closed.starts_with("path=\"closed\"\ttype=Some(Directory)\t")) << text;
  EXPECT_TRUE(closed.ends_with("\tsymlink=false\tescape=false\tunreadable=true\tsuspected_secret_by_filename=false"));
  EXPECT_EQ(text.find("hidden.txt"), std::string::npos);
  const std::string secret = line_starting(text, "path=\"secret.txt\"\t");
  EXPECT_TRUE(secret.starts_with("path=\"secret.txt\"\ttype=Some(RegularFile)\tsize=Some(3)\tmodified=Some(SystemTime { tv_sec: "))
      << text;
  EXPECT_TRUE(secret.ends_with("\tsha256=None\tsymlink=false\tescape=false\tunreadable=true\tsuspected_secret_by_filename=false"));
}

TEST(FormatInventoryReport, OneLinePerEntryWithEveryField) {
  InventoryEntry file;
  file.path = "sub/a b";
  file.entry_type = facenap::InventoryEntryType::RegularFile;
  file.size = 5;
  file.modified = facenap::InventoryTime{-2, 7};
  file.sha256 = std::string(kEmptySha256);
  InventoryEntry broken;
  broken.path = "gone";
  broken.unreadable = true;
  EXPECT_EQ(format_inventory_report("/srv/facenap", {file, broken}),
            "root=\"/srv/facenap\"\n"
            "path=\"sub/a b\"\ttype=Some(RegularFile)\tsize=Some(5)\tmodified=Some(SystemTime { tv_sec: -2, tv_nsec: 7 })"
            "\tsha256=Some(\"" + std::string(kEmptySha256) + "\")\tsymlink=false\tescape=false\tunreadable=false"
            "\tsuspected_secret_by_filename=false\n"
            "path=\"gone\"\ttype=None\tsize=None\tmodified=None\tsha256=None\tsymlink=false\tescape=false"
            "\tunreadable=true\tsuspected_secret_by_filename=false\n");
  EXPECT_EQ(format_inventory_report("/srv/facenap", {}), "root=\"/srv/facenap\"\n");
}

// The report goes to standard output; when it cannot be written there, the command fails.
TEST(InventoryCommand, AReportThatCannotBeWrittenIsAFailure) {
  const ScratchDir dir;
  struct Case {
    const char* standard_output;
    int exit_code;
  };
  const Case cases[] = {{"/dev/null", kExitSuccess}, {"/dev/full", kExitFailure}};
  for (const Case& c : cases) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int target = ::open(c.standard_output, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_GE(target, 0) << c.standard_output;
    ASSERT_EQ(::dup2(target, STDOUT_FILENO), STDOUT_FILENO);
    ::close(target);
    const int code = inventory_legacy_command(dir.path().string());
    ASSERT_EQ(::dup2(saved, STDOUT_FILENO), STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(code, c.exit_code) << c.standard_output;
  }
}

}  // namespace
}  // namespace korvane::lib
