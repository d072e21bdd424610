// The import error document as an administrator gets it: the id under "error", each kind's
// details beside it, every key in byte order, and an error of the import's shared steps shown
// as the command line's report document, unchanged.

#include "app/import/review/import_error_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/import/import_report.hpp"

namespace korvane::facenap_review {
namespace {

using Kind = AdminImportErrorKind;
using Reason = facenap::FaceNapChannelsErrorKind;
using Field = facenap::FaceNapChannelField;

facenap::FaceNapChannelsError problem(Reason reason, std::uint64_t line) {
  facenap::FaceNapChannelsError error;
  error.file = "channels";
  error.kind = reason;
  error.line = line;
  error.found = 10;
  error.first_line = 2;
  error.expected = 13;
  return error;
}

struct DocumentCase {
  std::string name;
  AdminImportError error;
  std::string document;
};

TEST(ImportErrorDocument, EachKindWithItsDetailsInByteOrder) {
  auto invalid = problem(Reason::InvalidValue, 3);
  invalid.field = Field::TopicChangeable;
  auto unnamed = problem(Reason::InvalidValue, 4);
  unnamed.field = static_cast<Field>(11);
  auto motd_file = problem(Reason::StrayCarriageReturn, 2);
  motd_file.file = "chmotd.#lobby";
  AdminImportError staged = AdminImportError::staged_copy_not_removed(R"("/data/state/a \"b\".sqlite")");

  const std::vector<DocumentCase> cases = {
      {"no target", AdminImportError::of(Kind::NoTarget), R"({"error":"no-target"})"},
      {"fifo or link", AdminImportError::of(Kind::UnexpectedFile), R"({"error":"unexpected-file"})"},
      {"too large", AdminImportError::of(Kind::FileTooLarge), R"({"error":"file-too-large"})"},
      {"relative folder", AdminImportError::of(Kind::InvalidFolderPath), R"({"error":"invalid-folder-path"})"},
      {"no folder", AdminImportError::of(Kind::NoFolder), R"({"error":"no-folder"})"},
      {"missing", AdminImportError::missing_file("servers"), R"({"error":"missing-file","file":"servers"})"},
      {"rejected channel: its member limit", AdminImportError::channel_rejected(12, Field::MemberLimit, 0),
       R"({"error":"channel-rejected","field":"member-limit","file":"channels","limit":0,"line":12,)"
       R"("reason":"member-limit-below-two"})"},
      {"rejected channel: its name", AdminImportError::channel_rejected(3, Field::Name),
       R"({"error":"channel-rejected","field":"name","file":"channels","line":3,"reason":"invalid-channel-name"})"},
      {"rejected channel: a voice", AdminImportError::channel_rejected(4, Field::Voices, 50),
       R"({"error":"channel-rejected","field":"voices","file":"channels","line":4,"reason":"invalid-user-name"})"},
      {"registered setting name", AdminImportError::setting_name_registered("console-username"),
       R"({"error":"setting-name-registered","setting":"console-username"})"},
      {"unknown channel keeps the typed case", AdminImportError::unknown_channel("#Bar"),
       R"({"channel":"#Bar","error":"unknown-channel"})"},
      {"selection without target", AdminImportError::of(Kind::ChannelSelectionWithoutTarget),
       R"({"error":"channel-selection-without-target"})"},
      {"changed", AdminImportError::of(Kind::Changed), R"({"error":"changed"})"},
      {"dynvale", AdminImportError::of(Kind::DynvaleLinkUnreadable), R"({"error":"dynvale-link-unreadable"})"},
      {"request format", AdminImportError::of(Kind::RequestFormat), R"({"error":"request-format"})"},
      {"staged copy left: the quoted path, escaped once more", staged,
       R"({"error":"staged-copy-not-removed","path":"\"/data/state/a \\\"b\\\".sqlite\""})"},
      {"channels nul", AdminImportError::channels_error(problem(Reason::NulCharacter, 7)),
       R"({"error":"channels","field":null,"file":"channels","line":7,"reason":"nul"})"},
      {"channels bare lf", AdminImportError::channels_error(problem(Reason::BareLineFeed, 1)),
       R"({"error":"channels","field":null,"file":"channels","line":1,"reason":"bare-lf"})"},
      {"channels not cp932", AdminImportError::channels_error(problem(Reason::NotCp932, 1)),
       R"({"error":"channels","field":null,"file":"channels","line":1,"reason":"not-cp932"})"},
      {"channels invalid value", AdminImportError::channels_error(invalid),
       R"({"error":"channels","field":"topic-changeable","file":"channels","line":3,"reason":"invalid-value"})"},
      {"channels invalid value of an unnamed field", AdminImportError::channels_error(unnamed),
       R"({"error":"channels","field":null,"file":"channels","line":4,"reason":"invalid-value"})"},
      {"channels mixed layout", AdminImportError::channels_error(problem(Reason::MixedLayout, 9)),
       R"({"error":"channels","expected":13,"field":null,"file":"channels","firstLine":2,"found":10,"line":9,"reason":"mixed-layout"})"},
      {"channels duplicate: first line only", AdminImportError::channels_error(problem(Reason::DuplicateChannel, 5)),
       R"({"error":"channels","field":null,"file":"channels","firstLine":2,"line":5,"reason":"duplicate-channel"})"},
      {"channels field count: found only", AdminImportError::channels_error(problem(Reason::FieldCount, 4)),
       R"({"error":"channels","field":null,"file":"channels","found":10,"line":4,"reason":"field-count"})"},
      {"channels count", AdminImportError::channels_error(problem(Reason::UnsupportedCount, 6)),
       R"({"error":"channels","field":"count","file":"channels","line":6,"reason":"unsupported-count"})"},
      {"channel message file", AdminImportError::channels_error(motd_file),
       R"({"error":"channels","field":null,"file":"chmotd.#lobby","line":2,"reason":"stray-cr"})"},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_error_document(c.error), c.document);
  }
}

TEST(ImportErrorDocument, FolderRefusalsShowTheirKindAndNoSystemText) {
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
    EXPECT_EQ(import_error_document(AdminImportError::of_folder(folder_error)), document);
  }
}

TEST(ImportErrorDocument, AnImportStepErrorShowsItsReportDocumentUnchanged) {
  const facenap::FaceNapImportError cases[] = {
      facenap::FaceNapImportError::of(facenap::FaceNapImportErrorKind::OverlappingFolders),
      facenap::FaceNapImportError::target_not_empty(3),
      facenap::FaceNapImportError::unreadable("users", "permission denied"),
  };
  for (const auto& step_error : cases) {
    const auto error = AdminImportError::of_import(step_error);
    EXPECT_EQ(import_error_document(error), facenap_import::report_error_document(step_error));
    EXPECT_EQ(admin_import_error_id(error), facenap::import_error_id(step_error));
  }
  EXPECT_EQ(import_error_document(AdminImportError::of_import(
                facenap::FaceNapImportError::of(facenap::FaceNapImportErrorKind::OverlappingFolders))),
            R"({"causes":[],"error":"overlapping-folders","message":"the FaceNap folder and the data root overlap","stage":"import-facenap"})");
}

}  // namespace
}  // namespace korvane::facenap_review
