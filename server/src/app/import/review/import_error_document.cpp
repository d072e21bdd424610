#include "app/import/review/import_error_document.hpp"

#include <utility>

#include "app/import/import_report.hpp"
#include "base/json/sorted_object.hpp"

namespace korvane::facenap_review {
namespace {

using Kind = AdminImportErrorKind;

// The file, line and reason of a channels-file problem; "field" names the field of an invalid
// value ("count" for a count other than 0, null otherwise); the counts its reason carries.
void add_channels_details(json::SortedObject& doc, const facenap::FaceNapChannelsError& problem) {
  using Reason = facenap::FaceNapChannelsErrorKind;
  doc.text("file", problem.file);
  doc.number("line", problem.line);
  doc.text("reason", facenap::channels_error_reason_id(problem.kind));
  if (problem.kind == Reason::InvalidValue && problem.field <= facenap::FaceNapChannelField::Count) {
    doc.text("field", facenap::channel_field_id(problem.field));
  } else if (problem.kind == Reason::UnsupportedCount) {
    doc.text("field", "count");
  } else {
    doc.null("field");
  }
  switch (problem.kind) {
    case Reason::FieldCount: doc.number("found", problem.found); break;
    case Reason::MixedLayout:
      doc.number("found", problem.found);
      doc.number("firstLine", problem.first_line);
      doc.number("expected", problem.expected);
      break;
    case Reason::DuplicateChannel: doc.number("firstLine", problem.first_line); break;
    default: break;
  }
}

}  // namespace

std::string import_error_document(const AdminImportError& error) {
  if (error.kind == Kind::Import && error.import) return facenap_import::report_error_document(*error.import);
  const std::string id = admin_import_error_id(error);
  json::SortedObject doc;
  doc.text("error", id);
  switch (error.kind) {
    case Kind::MissingFile:
    case Kind::Unreadable:
    case Kind::AmbiguousFile: doc.text("file", error.file); break;
    case Kind::ChannelRejected:
      doc.text("file", "channels");
      doc.number("line", error.line);
      doc.text("field", facenap::channel_field_id(error.channel_field));
      doc.text("reason", channel_rejection_reason_id(error.channel_field));
      if (error.channel_field == facenap::FaceNapChannelField::MemberLimit) doc.number("limit", error.member_limit);
      break;
    case Kind::SettingNameRegistered: doc.text("setting", error.setting); break;
    case Kind::UnknownChannel: doc.text("channel", error.channel); break;
    case Kind::StagedCopyNotRemoved: doc.text("path", error.path); break;
    case Kind::Channels:
      if (error.channels) add_channels_details(doc, *error.channels);
      break;
    default: break;
  }
  auto text = doc.compact();
  // Only a detail that is not UTF-8 fails the writer; the id alone still says what went wrong.
  if (!text) return R"({"error":")" + id + R"("})";
  return std::move(*text);
}

}  // namespace korvane::facenap_review
