#pragma once
// The revision the admin API computes from a document's own content (the settings families,
// the redirect settings): SHA-256 of its compact text with keys sorted, the first 8 bytes read
// big-endian, the low 53 bits kept so that a browser's number holds it exactly, 0 read as 1.
// Pure.

#include <cstdint>
#include <string_view>

namespace korvane::json {

// `text` is the document already written compact with sorted keys and without its own
// `revision` key.
std::uint64_t revision_of_document_text(std::string_view text);

}  // namespace korvane::json
