#pragma once
// The staged import request as its file holds it: an import reviewed in the console that takes
// settings or channels, saved whole (targets, channel choice, every file used and the prepared
// passwords, both sealed under the application key since the files hold the installation's
// passwords, the confirmed preview and the administrator) for the next start to apply. Written
// compactly with its keys in declared order; read strictly: an unknown or repeated key, or a
// missing required one, refuses the document. Pure: the writer seals and the start opens.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "admin/operations/facenap_import/review/preview_records.hpp"
#include "admin/operations/request_documents/import_records.hpp"
#include "base/json/record.hpp"

namespace korvane::import_review {

// The only version a start applies.
inline constexpr std::uint32_t kStagedRequestVersion = 3;

struct RestartRequest {
  std::uint32_t version = kStagedRequestVersion;
  std::set<admin::ImportTarget> targets;
  // None: the administrator chose no channels, which is not an empty choice.
  std::optional<std::set<std::string>> channels;
  // File name to the file's bytes sealed under the application key, as sealed text.
  std::map<std::string, std::string> files;
  StagedPasswords passwords;
  ConfirmedPreview confirmed;
  std::string actor;
  friend bool operator==(const RestartRequest&, const RestartRequest&) = default;
};
const json::RecordSpec& record_spec(const RestartRequest*);

// The files member: an object keyed by file name, each value a string (the sealed text); a name
// given twice or a value of another type refuses it.
struct StagedFilesCodec {
  static bool read(json::Source& source, std::map<std::string, std::string>& out);
  static void write(json::Writer& writer, const std::map<std::string, std::string>& files);
};

}  // namespace korvane::import_review
