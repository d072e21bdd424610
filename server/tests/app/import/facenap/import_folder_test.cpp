#include "app/import/facenap/import_folder.hpp"
#include "app/import/facenap/file_readers/channels_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "data_roots/scratch_dir.hpp"

namespace korvane::facenap {
namespace {

using test_helpers::ScratchDir;

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file of that many bytes without writing them (a sparse file reads as zeros).
void sized_file(const std::filesystem::path& path, std::uint64_t size) {
  write_file(path, "");
  std::filesystem::resize_file(path, size);
}

FolderErrorKind kind_of(const auto& result) { return result.error().kind; }

TEST(ImportFolder, FolderCheck) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "install");
  write_file(scratch / "plain", "x");
  std::filesystem::create_directory_symlink(scratch / "install", scratch / "link");
  const std::string base = scratch.path().native();
  const struct {
    std::string path;
    std::optional<FolderErrorKind> error;
  } cases[] = {
      {base + "/install", std::nullopt},
      {base + "/install/", std::nullopt},
      {base + "/install/.", std::nullopt},
      {base + "/./install", std::nullopt},
      {base + "/link/", FolderErrorKind::InvalidFolderPath},  // a trailing slash would follow the link
      {base + "/link/.", FolderErrorKind::InvalidFolderPath},
      {"install", FolderErrorKind::InvalidFolderPath},
      {base + "/install/../install", FolderErrorKind::InvalidFolderPath},
      {base + "/link", FolderErrorKind::InvalidFolderPath},
      {base + "/missing", FolderErrorKind::FolderNotFound},
      {base + "/plain", FolderErrorKind::NotAFolder},
      {base + "/plain/x", FolderErrorKind::FolderUnreadable},
  };
  for (const auto& c : cases) {
    const auto checked = check_import_folder(c.path);
    if (!c.error) {
      EXPECT_TRUE(checked.has_value()) << c.path;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.path;
      EXPECT_EQ(checked.error().kind, *c.error) << c.path;
    }
  }
  EXPECT_EQ(check_import_folder(base + "/plain/x").error().system.value(), ENOTDIR);
}

TEST(ImportFolder, PlainFileNames) {
  const struct {
    std::string_view name;
    bool plain;
  } cases[] = {
      {"users", true},       {"chmotd.Lobby", true}, {".users", true},  {"", false},
      {"users.", false},     {"users ", false},      {"a:b", false},    {"a/b", false},
      {"a\\b", false},       {".", false},           {"..", false},     {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_file_name(c.name), c.plain) << c.name;
}

TEST(ImportFolder, ListingMapsEntriesToImportNames) {
  ScratchDir scratch;
  write_file(scratch / "BANS", "b");
  write_file(scratch / "Config", "cc");
  write_file(scratch / "chmotd.Lobby", "m");
  write_file(scratch / "chmotd.", "skipped: no channel");
  write_file(scratch / "users.bak", "skipped: another name");
  write_file(scratch / "motd ", "skipped: not a plain name");
  std::filesystem::create_directory(scratch / "users");  // a folder is no users file
  write_file(scratch / "outside", "o");
  std::filesystem::create_symlink(scratch / "outside", scratch / "servers");  // a link is skipped
  ASSERT_EQ(::mkfifo((scratch / "motd").c_str(), 0600), 0);                   // and so is a FIFO
  const auto listing = list_import_folder(scratch.path().native());
  ASSERT_TRUE(listing.has_value()) << folder_error_text(listing.error());
  const ImportFolderListing expected{
      {"bans", {"BANS", 1}},
      {"chmotd.Lobby", {"chmotd.Lobby", 1}},
      {"config", {"Config", 2}},
  };
  EXPECT_EQ(*listing, expected);
  // The scan of the same folder names what it left out for not being a regular file; names that
  // stand for no import file are not its concern.
  const auto scanned = scan_import_folder(scratch.path().native());
  ASSERT_TRUE(scanned.has_value());
  EXPECT_EQ(scanned->listing, expected);
  EXPECT_EQ(scanned->left_out, (std::vector<std::string>{"motd", "servers", "users"}));
}

TEST(ImportFolder, TwoEntriesForOneNameAreAmbiguous) {
  ScratchDir scratch;
  write_file(scratch / "Bans", "1");
  write_file(scratch / "bans", "2");
  const auto listing = list_import_folder(scratch.path().native());
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), (FolderError{FolderErrorKind::AmbiguousFile, "bans", {}}));
  EXPECT_EQ(folder_error_id(listing.error().kind), "ambiguous-file");
}

TEST(ImportFolder, ReadRefusesWhatIsNotAPlainRegularFile) {
  ScratchDir scratch;
  std::filesystem::create_directory(scratch / "install");
  const std::string folder = (scratch / "install").native();
  write_file(scratch / "secret", "outside the folder");
  write_file(scratch / "install" / "users", "# version 3\r\n");
  std::filesystem::create_symlink(scratch / "secret", scratch / "install" / "bans");
  std::filesystem::create_directory(scratch / "install" / "channels");
  std::filesystem::create_directory_symlink(scratch / "install", scratch / "folder-link");
  EXPECT_EQ(read_import_file(folder, "users"), "# version 3\r\n");
  const struct {
    std::string folder;
    std::string name;
    FolderErrorKind error;
  } cases[] = {
      {folder, "bans", FolderErrorKind::UnexpectedFile},      // a link to a file outside
      {folder, "channels", FolderErrorKind::UnexpectedFile},  // a directory
      {folder, "../secret", FolderErrorKind::UnexpectedFile},
      {folder, "users.", FolderErrorKind::UnexpectedFile},
      {(scratch / "folder-link").native(), "users", FolderErrorKind::UnexpectedFile},
      {(scratch / "folder-link").native() + "/", "users", FolderErrorKind::UnexpectedFile},
      {"/dev", "null", FolderErrorKind::UnexpectedFile},  // a device
      {folder, "missing", FolderErrorKind::Unreadable},
  };
  for (const auto& c : cases) {
    const auto read = read_import_file(c.folder, c.name);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().kind, c.error) << c.folder << " " << c.name;
  }
  const auto missing = read_import_file(folder, "missing");
  EXPECT_EQ(missing.error().file, "missing");
  EXPECT_EQ(missing.error().system.value(), ENOENT);
}

TEST(ImportFolder, ReadOfAFifoIsRefusedWithoutWaitingForAWriter) {
  ScratchDir scratch;
  const std::filesystem::path fifo = scratch / "users";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return read_import_file(scratch.path().native(), "users"); });
  if (read.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    // Let the blocked reader go before failing, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "reading a FIFO waited for a writer";
  }
  const auto result = read.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FolderErrorKind::UnexpectedFile);
}

TEST(ImportFolder, SizeLimitOfOneFile) {
  ScratchDir scratch;
  sized_file(scratch / "users", kImportFileLimit);
  sized_file(scratch / "bans", kImportFileLimit + 1);
  const auto at_limit = read_import_file(scratch.path().native(), "users");
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->size(), kImportFileLimit);
  const auto over = read_import_file(scratch.path().native(), "bans");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, FolderErrorKind::FileTooLarge);
  EXPECT_EQ(folder_error_id(over.error().kind), "file-too-large");
}

TEST(ImportFolder, AddingChecksNameAndSize) {
  ImportFileMap files;
  EXPECT_TRUE(add_import_file(files, "users", "a").has_value());
  EXPECT_TRUE(add_import_file(files, "users", "b").has_value());
  EXPECT_TRUE(add_import_file(files, "chmotd.x", "m").has_value());
  EXPECT_EQ(files, (ImportFileMap{{"chmotd.x", "m"}, {"users", "b"}}));
  for (const std::string name : {"chmotd.", "Users", "other", ""}) {
    const auto added = add_import_file(files, name, "");
    ASSERT_FALSE(added.has_value()) << name;
    EXPECT_EQ(added.error().kind, FolderErrorKind::UnexpectedFile);
  }
  EXPECT_EQ(add_import_file(files, "bans", std::string(kImportFileLimit + 1, 'x')).error().kind,
            FolderErrorKind::FileTooLarge);
}

TEST(ImportFolder, SelectionReadsTheChosenFiles) {
  ScratchDir scratch;
  const std::string folder = scratch.path().native();
  write_file(scratch / "USERS", "u");
  write_file(scratch / "bans", "b");
  write_file(scratch / "motd", "m");
  write_file(scratch / "chmotd.Lobby", "lobby");
  write_file(scratch / "chmotd.lobby", "other lobby");
  write_file(scratch / "chmotd.Music", "music");
  const auto listing = list_import_folder(folder);
  ASSERT_TRUE(listing.has_value());
  ImportFileChoice choice;
  choice.users = true;
  choice.motd = true;
  choice.channel_names = {"Lobby"};
  const auto files = read_selected_import_files(folder, *listing, choice);
  ASSERT_TRUE(files.has_value()) << folder_error_text(files.error());
  EXPECT_EQ(*files, (ImportFileMap{{"chmotd.Lobby", "lobby"}, {"motd", "m"}, {"users", "u"}}));

  // A file replaced by a link after the listing is refused when it is read.
  std::filesystem::remove(scratch / "USERS");
  std::filesystem::create_symlink(scratch / "bans", scratch / "USERS");
  EXPECT_EQ(read_selected_import_files(folder, *listing, choice).error().kind, FolderErrorKind::UnexpectedFile);
}

TEST(ImportFolder, SelectionHasATotalLimit) {
  ScratchDir scratch;
  const std::string folder = scratch.path().native();
  ImportFileChoice choice;
  const std::uint64_t files = kImportSelectionLimit / kImportFileLimit;
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::string channel = "c" + std::to_string(i);
    sized_file(scratch / ("chmotd." + channel), kImportFileLimit);
    choice.channel_names.insert(channel);
  }
  write_file(scratch / "users", "u");
  choice.users = true;
  const auto listing = list_import_folder(folder);
  ASSERT_TRUE(listing.has_value());
  const auto over = read_selected_import_files(folder, *listing, choice);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, FolderErrorKind::FileTooLarge);
  choice.users = false;  // exactly at the limit
  EXPECT_TRUE(read_selected_import_files(folder, *listing, choice).has_value());
}

TEST(ImportFolder, ErrorTextsNameTheFileAndTheSystemError) {
  EXPECT_EQ(folder_error_text({FolderErrorKind::Unreadable, "users", std::make_error_code(std::errc::permission_denied)}),
            "cannot read the FaceNap file users: Permission denied");
  EXPECT_EQ(folder_error_id(FolderErrorKind::UnexpectedFile), "unexpected-file");
  EXPECT_EQ(folder_error_id(FolderErrorKind::InvalidFolderPath), "invalid-folder-path");
  EXPECT_EQ(folder_error_id(FolderErrorKind::NotAFolder), "not-a-folder");
}

TEST(ImportFolder, ChannelsOfAScannedFolder) {
  ScratchDir scratch;
  const std::string folder = scratch.path().native();
  const auto none = read_import_channels_file(folder);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // name, topic, limit, level, moderated, private, topic changeable, bans, operators, voices
  write_file(scratch / "Channels", "Lobby topic 50 0 1 0 1 \"\" \"\" \"\"\r\n");
  write_file(scratch / "chmotd.Lobby", "not read by a scan\n");
  const auto read = read_import_channels_file(folder);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->layout, FaceNapLayout::SlavaNap);
  ASSERT_EQ((*read)->channels.size(), 1u);
  EXPECT_EQ((*read)->channels[0].message, std::nullopt);

  write_file(scratch / "Channels", "Lobby topic\n");
  const auto bad = read_import_channels_file(folder);
  ASSERT_FALSE(bad.has_value());
  ASSERT_TRUE(std::holds_alternative<FaceNapChannelsError>(bad.error()));
  EXPECT_EQ(std::get<FaceNapChannelsError>(bad.error()).kind, FaceNapChannelsErrorKind::BareLineFeed);

  std::filesystem::remove(scratch / "Channels");
  std::filesystem::create_directory(scratch / "elsewhere");
  EXPECT_EQ(std::get<FolderError>(read_import_channels_file(folder + "/elsewhere/../x").error()).kind,
            FolderErrorKind::InvalidFolderPath);
}

}  // namespace
}  // namespace korvane::facenap
