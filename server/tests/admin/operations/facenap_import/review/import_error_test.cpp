// The import error document as an administrator gets it: the id under "error", each kind's
// details beside it, every key in byte order, and a run error's own document passed through.

#include "admin/operations/facenap_import/review/import_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::import_review {
namespace {

using Kind = AdminImportErrorKind;

ImportChannelsProblem problem(std::string reason, std::uint64_t line) {
  ImportChannelsProblem p;
  p.file = "channels";
  p.line = line;
  p.reason = std::move(reason);
  return p;
}

struct DocumentCase {
  std::string name;
  AdminImportError error;
  std::string document;
};

TEST(ImportErrorDocument, EachKindWithItsDetailsInByteOrder) {
  ImportChannelsProblem invalid = problem("invalid-value", 3);
  invalid.field = "topic-changeable";
  ImportChannelsProblem mixed = problem("mixed-layout", 9);
  mixed.found = 10;
  mixed.first_line = 2;
  mixed.expected = 13;
  ImportChannelsProblem duplicate = problem("duplicate-channel", 5);
  duplicate.first_line = 1;
  ImportChannelsProblem count = problem("field-count", 4);
  count.found = 7;
  ImportChannelsProblem unsupported = problem("unsupported-count", 6);
  unsupported.field = "count";
  ImportChannelsProblem motd_file = problem("stray-cr", 2);
  motd_file.file = "chmotd.#lobby";

  const std::vector<DocumentCase> cases = {
      {"no target", AdminImportError::of(Kind::NoTarget), R"({"error":"no-target"})"},
      {"fifo or link", AdminImportError::of(Kind::UnexpectedFile), R"({"error":"unexpected-file"})"},
      {"too large", AdminImportError::of(Kind::FileTooLarge), R"({"error":"file-too-large"})"},
      {"relative folder", AdminImportError::of(Kind::InvalidFolderPath), R"({"error":"invalid-folder-path"})"},
      {"no folder", AdminImportError::of(Kind::NoFolder), R"({"error":"no-folder"})"},
      {"missing", AdminImportError::missing_file("servers"), R"({"error":"missing-file","file":"servers"})"},
      {"unreadable", AdminImportError::unreadable("bans"), R"({"error":"unreadable","file":"bans"})"},
      {"ambiguous", AdminImportError::ambiguous_file("users"), R"({"error":"ambiguous-file","file":"users"})"},
      {"rejected channel", AdminImportError::channel_rejected(12), R"({"error":"channel-rejected","line":12})"},
      {"registered setting name", AdminImportError::setting_name_registered("consoleUsername"),
       R"({"error":"setting-name-registered","setting":"consoleUsername"})"},
      {"unknown channel keeps the typed case", AdminImportError::unknown_channel("#Bar"),
       R"({"channel":"#Bar","error":"unknown-channel"})"},
      {"selection without target", AdminImportError::of(Kind::ChannelSelectionWithoutTarget),
       R"({"error":"channel-selection-without-target"})"},
      {"changed", AdminImportError::of(Kind::Changed), R"({"error":"changed"})"},
      {"staged copy left", AdminImportError::staged_copy_not_removed(R"("/data/state/a \"b\".sqlite")"),
       R"({"error":"staged-copy-not-removed","path":"\"/data/state/a \\\"b\\\".sqlite\""})"},
      {"channels nul", AdminImportError::channels_problem(problem("nul", 7)),
       R"({"error":"channels","field":null,"file":"channels","line":7,"reason":"nul"})"},
      {"channels invalid value", AdminImportError::channels_problem(invalid),
       R"({"error":"channels","field":"topic-changeable","file":"channels","line":3,"reason":"invalid-value"})"},
      {"channels mixed layout", AdminImportError::channels_problem(mixed),
       R"({"error":"channels","expected":13,"field":null,"file":"channels","firstLine":2,"found":10,"line":9,"reason":"mixed-layout"})"},
      {"channels duplicate", AdminImportError::channels_problem(duplicate),
       R"({"error":"channels","field":null,"file":"channels","firstLine":1,"line":5,"reason":"duplicate-channel"})"},
      {"channels field count", AdminImportError::channels_problem(count),
       R"({"error":"channels","field":null,"file":"channels","found":7,"line":4,"reason":"field-count"})"},
      {"channels count", AdminImportError::channels_problem(unsupported),
       R"({"error":"channels","field":"count","file":"channels","line":6,"reason":"unsupported-count"})"},
      {"channel message file", AdminImportError::channels_problem(motd_file),
       R"({"error":"channels","field":null,"file":"chmotd.#lobby","line":2,"reason":"stray-cr"})"},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_error_document(c.error), c.document);
    json::Writer writer;
    write_import_error_document(writer, c.error);
    EXPECT_EQ(writer.finish().value(), c.document);
  }
}

TEST(ImportErrorDocument, ARunErrorShowsItsOwnDocumentUnchanged) {
  const std::string run_document =
      R"({"causes":[],"error":"overlapping-folders","message":"the FaceNap folder and the data root overlap","stage":"import-facenap"})";
  const AdminImportError error = AdminImportError::run("overlapping-folders", run_document);
  EXPECT_EQ(import_error_document(error), run_document);
  EXPECT_EQ(admin_import_error_id(error), "overlapping-folders");
}

TEST(ImportErrorDocument, TheIdOfAnOwnKindIsItsKebabCaseWord) {
  EXPECT_EQ(admin_import_error_id(AdminImportError::of(Kind::DynvaleLinkUnreadable)), "dynvale-link-unreadable");
  EXPECT_EQ(admin_import_error_id(AdminImportError::of(Kind::RequestFormat)), "request-format");
  EXPECT_EQ(admin_import_error_id(AdminImportError::of(Kind::SettingsNotInitialized)), "settings-not-initialized");
}

}  // namespace
}  // namespace korvane::import_review
