#include "shares/repository/share_name_filter.hpp"

#include <cstdlib>
#include <new>

#include "utf8.hpp"

namespace korvane::shares {
namespace {

constexpr std::size_t kFilterWords = ShareNameFilter::kBitmapBytes / sizeof(std::uint64_t);

std::uint32_t lowered(char c) {
  auto byte = static_cast<std::uint8_t>(c);
  if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte - 'A' + 'a');
  return byte;
}

// The piece of three bytes starting at `at`, ASCII lowered, as a 24-bit number.
std::uint32_t piece_at(std::string_view text, std::size_t at) {
  return (lowered(text[at]) << 16) | (lowered(text[at + 1]) << 8) | lowered(text[at + 2]);
}

// The bitmap's word that holds the piece's bit.
std::atomic_ref<std::uint64_t> word_at(std::uint64_t* words, std::uint32_t piece) {
  return std::atomic_ref(words[piece >> 6]);
}

}  // namespace

void ShareNameFilter::Free::operator()(std::uint64_t* words) const { std::free(words); }

ShareNameFilter::ShareNameFilter()
    : words_(static_cast<std::uint64_t*>(std::calloc(kFilterWords, sizeof(std::uint64_t)))) {
  if (!words_) throw std::bad_alloc();
}

void ShareNameFilter::record_name(std::string_view name) {
  // The database's LIKE reads an ill-formed sequence as a replacement character, so such a name
  // can match a spelling whose bytes it does not hold: the filter stops answering "no" for good.
  if (!encoding::is_valid_utf8(name)) complete_.store(false, std::memory_order_release);
  for (std::size_t at = 0; at + 3 <= name.size(); ++at) {
    const std::uint32_t piece = piece_at(name, at);
    const std::uint64_t bit = std::uint64_t{1} << (piece & 63);
    const auto word = word_at(words_.get(), piece);
    // Most pieces are set already; reading first keeps the writer off the cache line's ownership.
    if ((word.load(std::memory_order_relaxed) & bit) == 0) word.fetch_or(bit, std::memory_order_release);
  }
}

bool ShareNameFilter::may_contain(std::string_view spelling) const {
  if (!complete() || spelling.size() < 3 || spelling.find('\0') != std::string_view::npos ||
      !encoding::is_valid_utf8(spelling)) {
    return true;
  }
  for (std::size_t at = 0; at + 3 <= spelling.size(); ++at) {
    const std::uint32_t piece = piece_at(spelling, at);
    const std::uint64_t bit = std::uint64_t{1} << (piece & 63);
    if ((word_at(words_.get(), piece).load(std::memory_order_acquire) & bit) == 0) return false;
  }
  return true;
}

bool ShareNameFilter::may_match(std::span<const std::vector<std::string>> groups) const {
  if (!complete()) return true;
  for (const auto& spellings : groups) {
    bool possible = spellings.empty();
    for (const auto& spelling : spellings) {
      if (may_contain(spelling)) {
        possible = true;
        break;
      }
    }
    if (!possible) return false;
  }
  return true;
}

}  // namespace korvane::shares
