#include "unicode_fold.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>

#include "ascii_case.hpp"
#include "utf8.hpp"

namespace korvane::encoding {
namespace {

// Whether the code point that ends just before `end` is white space; `start` receives its
// first byte. Walks back over UTF-8 trail bytes only, so ill-formed input is never trimmed.
bool ends_with_space(std::string_view text, std::size_t end, std::size_t& start) {
  std::size_t pos = end;
  while (pos > 0 && end - pos < 4) {
    --pos;
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) break;
  }
  std::size_t read = pos;
  const std::int32_t cp = encoding::next_code_point(text, read);
  if (cp == encoding::kInvalidUtf8 || read != end || !u_isUWhiteSpace(cp)) return false;
  start = pos;
  return true;
}

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale: no language-specific rules (no Turkish dotless i), only the context rules
// that every locale shares, such as the final sigma. Opened once per thread: opening costs more
// than lower-casing a name.
UCaseMap* root_case_map() {
  thread_local const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) {
      ucasemap_close(opened);
      opened = nullptr;
    }
    return std::unique_ptr<UCaseMap, CaseMapCloser>(opened);
  }();
  return map.get();
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const std::int32_t cp = encoding::next_code_point(text, next);
    if (cp == encoding::kInvalidUtf8 || !u_isUWhiteSpace(cp)) break;
    begin = next;
  }
  std::size_t end = text.size();
  std::size_t start = 0;
  while (end > begin && ends_with_space(text, end, start)) end = start;
  return text.substr(begin, end - begin);
}

std::string lowercase_full(std::string_view text) {
  if (text.empty()) return {};
  UCaseMap* map = root_case_map();
  if (map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
    return std::string(text);
  }
  // On ASCII the root locale's full mapping only makes A to Z small (no context rule applies to
  // an ASCII letter), which is done in place without the library.
  if (is_ascii(text)) return ascii_lowercase(text);
  UErrorCode status = U_ZERO_ERROR;
  // A full lower-case mapping at most triples the UTF-8 length. A short text (names, keys) is
  // mapped on the stack, so that its result is one string of its own length (no allocation at
  // all for a short result).
  constexpr std::size_t kOnStack = 192;
  if (text.size() * 3 <= kOnStack) {
    char mapped[kOnStack];
    const std::int32_t length = ucasemap_utf8ToLower(map, mapped, static_cast<std::int32_t>(kOnStack), text.data(),
                                                     static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status) || length < 0) return std::string(text);
    return std::string(mapped, static_cast<std::size_t>(length));
  }
  std::string out(text.size() * 3, '\0');
  const std::int32_t length =
      ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()),
                           text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status) || length < 0) return std::string(text);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace korvane::encoding
