#include "base/json/document_revision.hpp"

#include "digest.hpp"

namespace korvane::json {

std::uint64_t revision_of_document_text(std::string_view text) {
  const encoding::Digest digest = encoding::sha256(text);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  value &= (std::uint64_t{1} << 53) - 1;
  return value == 0 ? 1 : value;
}

}  // namespace korvane::json
