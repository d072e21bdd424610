#pragma once
// The lookup tables of the ban index: literal texts in one flat open-addressing table, and the
// byte tests that refuse a text for wildcard patterns from their literal heads and tails. A login
// that no ban refuses asks both for every connection, so each answers in a few loads, with no
// division and no allocation, however many bans are stored.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::bans {

class LiteralTable {
 public:
  using Positions = std::vector<std::uint32_t>;  // ascending row positions

  // Adds a position to the text's list; positions are added in ascending order.
  void add(std::string text, std::uint32_t position);
  // Lays the texts out for lookup; add is not called after it.
  void seal();
  // The positions of the text, or nullptr when no literal equals it.
  const Positions* find(std::string_view text) const;

 private:
  struct Entry {
    std::uint64_t hash = 0;
    std::string text;
    Positions positions;
  };

  std::unordered_map<std::string, Positions> building_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // an entry's index plus one; 0 is an empty slot
  std::uint64_t mask_ = 0;
};

// The first and last eight bytes of a text (fewer when it is shorter), read once per lookup.
struct TextEnds {
  explicit TextEnds(std::string_view text);

  std::string_view text;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Whether a text can match a wildcard pattern, from the pattern's literal head (the bytes
// before its first wildcard) and tail (the bytes after its last one). A text that matches in
// glob form passes: each element of that form stands for exactly one byte sequence, and the
// head and tail end next to an ASCII wildcard, so they decode alone as inside the pattern.
class GlobEnds {
 public:
  GlobEnds(std::string_view head, std::string_view tail);

  // Inline: the miss path of every login runs it once per pattern.
  bool may_match(const TextEnds& text) const {
    const std::string_view bytes = text.text;
    if (bytes.size() < head_.size() + tail_.size()) return false;
    if ((text.first & head_mask_) != head_word_ || (text.last & tail_mask_) != tail_word_) {
      return false;
    }
    if (head_.size() > 8 &&
        std::memcmp(bytes.data() + 8, head_.data() + 8, head_.size() - 8) != 0) {
      return false;
    }
    return tail_.size() <= 8 || std::memcmp(bytes.data() + bytes.size() - tail_.size(),
                                            tail_.data(), tail_.size() - 8) == 0;
  }

 private:
  std::string head_;
  std::string tail_;
  std::uint64_t head_word_ = 0;
  std::uint64_t head_mask_ = 0;
  std::uint64_t tail_word_ = 0;
  std::uint64_t tail_mask_ = 0;
};

// The two-byte beginnings that the heads of a list of wildcard patterns allow: a text that
// none of them allows matches none of the patterns, and the list is not walked.
class HeadFilter {
 public:
  void add(std::string_view head);
  bool may_match(std::string_view text) const {
    if (every_text_) return true;
    if (text.empty() || bits_.empty()) return false;
    const std::uint32_t key = beginning(text);
    return (bits_[key / 64] >> (key % 64) & 1U) != 0;
  }

 private:
  // The first two bytes as a number; a text of one byte reads a zero second byte, which only
  // heads of one byte allow (a longer head needs a longer text).
  static std::uint32_t beginning(std::string_view text) {
    const auto byte = [&](std::size_t i) {
      return i < text.size() ? static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) : 0U;
    };
    return byte(0) << 8 | byte(1);
  }

  std::vector<std::uint64_t> bits_;  // 65,536 bits once a head is added
  bool every_text_ = false;          // a pattern with an empty head may match any text
};

}  // namespace korvane::bans
