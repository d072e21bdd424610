#include "admin/operations/facenap_import/review/staged_request_records.hpp"

#include <array>
#include <utility>

#include "base/json/reader/messages.hpp"

namespace korvane::import_review {

const json::RecordSpec& record_spec(const RestartRequest*) {
  using R = RestartRequest;
  static constexpr std::array kFields = {
      json::field<&R::version>("version"),
      json::field<&R::targets>("targets"),
      json::field<&R::channels>("channels", json::Presence::optional_may_be_left_off),
      json::field<&R::files, StagedFilesCodec>("files"),
      json::field<&R::passwords>("passwords"),
      json::field<&R::confirmed>("confirmed"),
      json::field<&R::actor>("actor"),
  };
  static constexpr json::RecordSpec kSpec{"RestartRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

bool StagedFilesCodec::read(json::Source& source, std::map<std::string, std::string>& out) {
  json::Token token{};
  if (!source.peek(token)) return false;
  if (token != json::Token::object) return source.fail_invalid_type("a map");
  if (!source.open_object()) return false;
  out.clear();
  std::string name;
  for (;;) {
    bool at_end = false;
    if (!source.next_key(name, at_end)) return false;
    if (at_end) return true;
    source.push_key(name);
    std::string sealed;
    if (!json::Codec<std::string>::read(source, sealed)) return false;
    source.pop_segment();
    if (!out.emplace(name, std::move(sealed)).second) return source.fail_data(json::duplicate_field(name));
  }
}

void StagedFilesCodec::write(json::Writer& writer, const std::map<std::string, std::string>& files) {
  writer.begin_object();
  for (const auto& [name, sealed] : files) {
    writer.key(name);
    writer.string(sealed);
  }
  writer.end_object();
}

}  // namespace korvane::import_review
