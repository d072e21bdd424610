#include "base/json/record_reader.hpp"

#include "base/json/reader/text_source.hpp"

namespace korvane::json {

std::expected<void, ReadError> read_text(std::string_view text, const RecordSpec& declaration,
                                         void* record) {
  TextSource source(text);
  if (read_record(source, declaration, record) && source.finish()) return {};
  return std::unexpected(*source.error());
}

}  // namespace korvane::json
