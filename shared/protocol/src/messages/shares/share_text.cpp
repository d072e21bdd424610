#include "messages/shares/share_text.hpp"

#include "utf8.hpp"

namespace korvane::protocol {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325;
constexpr std::uint64_t kFnvPrime = 0x100000001b3;
constexpr std::int32_t kFullwidthOffset = 0xFEE0;

bool is_fullwidth_alphanumeric(std::int32_t cp) {
  return (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) ||
         (cp >= 0xFF41 && cp <= 0xFF5A);
}

}  // namespace

std::uint64_t hash_file_name(std::string_view bytes) {
  std::uint64_t hash = kFnvOffsetBasis;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

std::string fold_fullwidth_alphanumerics(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto cp = encoding::next_code_point(text, pos);
    if (is_fullwidth_alphanumeric(cp)) {
      folded.push_back(static_cast<char>(cp - kFullwidthOffset));
    } else {
      folded.append(text.substr(start, pos - start));
    }
  }
  return folded;
}

}  // namespace korvane::protocol
