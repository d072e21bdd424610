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
    if (!json::open_list(source)) return false;
    std::string bytes;
    for (std::size_t index = 0;; ++index) {
      bool list_end = false;
      if (!source.next_element(list_end)) return false;
      if (list_end) break;
      source.push_index(index);
      std::uint8_t byte = 0;
      if (!json::Codec<std::uint8_t>::read(source, byte)) return false;
      source.pop_segment();
      bytes.push_back(static_cast<char>(byte));
    }
    source.pop_segment();
    if (!out.emplace(name, std::move(bytes)).second) return source.fail_data(json::duplicate_field(name));
  }
}

void StagedFilesCodec::write(json::Writer& writer, const std::map<std::string, std::string>& files) {
  writer.begin_object();
  for (const auto& [name, bytes] : files) {
    writer.key(name);
    writer.begin_array();
    for (const char byte : bytes) writer.unsigned_int(static_cast<unsigned char>(byte));
    writer.end_array();
  }
  writer.end_object();
}

}  // namespace korvane::import_review
