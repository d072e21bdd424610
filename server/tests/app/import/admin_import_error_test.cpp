// The import's own errors turned into the admin import error: a run error keeps the command
// line's report document, a folder refusal becomes its kind, a channels-file problem its
// document with the details of its reason.

#include "app/import/admin_import_error.hpp"

#include <gtest/gtest.h>

#include "app/import/import_report.hpp"

namespace korvane::facenap_import {
namespace {

using import_review::import_error_document;

TEST(AdminImportErrorOf, ARunErrorKeepsItsReportDocument) {
  const facenap::FaceNapImportError cases[] = {
      facenap::FaceNapImportError::of(facenap::FaceNapImportErrorKind::OverlappingFolders),
      facenap::FaceNapImportError::target_not_empty(3),
      facenap::FaceNapImportError::unreadable("users", "permission denied"),
  };
  for (const auto& run_error : cases) {
    const auto error = to_admin_import_error(run_error);
    EXPECT_EQ(import_error_document(error), report_error_document(run_error));
    EXPECT_EQ(import_review::admin_import_error_id(error), facenap::import_error_id(run_error));
  }
  EXPECT_EQ(import_error_document(to_admin_import_error(
                facenap::FaceNapImportError::of(facenap::FaceNapImportErrorKind::OverlappingFolders))),
            R"({"causes":[],"error":"overlapping-folders","message":"the FaceNap folder and the data root overlap","stage":"import-facenap"})");
}

TEST(AdminImportErrorOf, FolderRefusals) {
  using F = facenap::FolderErrorKind;
  const std::pair<facenap::FolderError, std::string_view> cases[] = {
      {{F::InvalidFolderPath, "", {}}, R"({"error":"invalid-folder-path"})"},
      {{F::FolderNotFound, "", {}}, R"({"error":"folder-not-found"})"},
      {{F::NotAFolder, "", {}}, R"({"error":"not-a-folder"})"},
      {{F::FolderUnreadable, "", std::make_error_code(std::errc::permission_denied)}, R"({"error":"folder-unreadable"})"},
      {{F::UnexpectedFile, "users", {}}, R"({"error":"unexpected-file"})"},
      {{F::FileTooLarge, "users", {}}, R"({"error":"file-too-large"})"},
      {{F::Unreadable, "bans", std::make_error_code(std::errc::io_error)}, R"({"error":"unreadable","file":"bans"})"},
      {{F::AmbiguousFile, "users", {}}, R"({"error":"ambiguous-file","file":"users"})"},
  };
  for (const auto& [folder_error, document] : cases) {
    EXPECT_EQ(import_error_document(to_admin_import_error(folder_error)), document);
  }
}

TEST(AdminImportErrorOf, ChannelsProblems) {
  using K = facenap::FaceNapChannelsErrorKind;
  using Field = facenap::FaceNapChannelField;
  const auto problem = [](K kind, std::uint64_t line) {
    facenap::FaceNapChannelsError error;
    error.file = "channels";
    error.kind = kind;
    error.line = line;
    error.found = 10;
    error.first_line = 2;
    error.expected = 13;
    return error;
  };
  auto invalid = problem(K::InvalidValue, 4);
  invalid.field = Field::TopicChangeable;
  auto unnamed = problem(K::InvalidValue, 4);
  unnamed.field = static_cast<Field>(11);
  auto motd_file = problem(K::BareLineFeed, 3);
  motd_file.file = "chmotd.#a";
  const std::pair<facenap::FaceNapChannelsError, std::string_view> cases[] = {
      {problem(K::NulCharacter, 7), R"({"error":"channels","field":null,"file":"channels","line":7,"reason":"nul"})"},
      {motd_file, R"({"error":"channels","field":null,"file":"chmotd.#a","line":3,"reason":"bare-lf"})"},
      {problem(K::StrayCarriageReturn, 1), R"({"error":"channels","field":null,"file":"channels","line":1,"reason":"stray-cr"})"},
      {problem(K::NotCp932, 1), R"({"error":"channels","field":null,"file":"channels","line":1,"reason":"not-cp932"})"},
      {problem(K::FieldCount, 5), R"({"error":"channels","field":null,"file":"channels","found":10,"line":5,"reason":"field-count"})"},
      {problem(K::MixedLayout, 9),
       R"({"error":"channels","expected":13,"field":null,"file":"channels","firstLine":2,"found":10,"line":9,"reason":"mixed-layout"})"},
      {invalid, R"({"error":"channels","field":"topic-changeable","file":"channels","line":4,"reason":"invalid-value"})"},
      {unnamed, R"({"error":"channels","field":null,"file":"channels","line":4,"reason":"invalid-value"})"},
      {problem(K::UnsupportedCount, 6), R"({"error":"channels","field":"count","file":"channels","line":6,"reason":"unsupported-count"})"},
      {problem(K::DuplicateChannel, 8),
       R"({"error":"channels","field":null,"file":"channels","firstLine":2,"line":8,"reason":"duplicate-channel"})"},
  };
  for (const auto& [channels_error, document] : cases) {
    SCOPED_TRACE(document);
    EXPECT_EQ(import_error_document(to_admin_import_error(channels_error)), document);
  }
}

}  // namespace
}  // namespace korvane::facenap_import
