#include "storage/bans/ban_index_lookup.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

namespace korvane::bans {
namespace {

std::uint64_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// The first `count` bytes of `bytes` at the start of a word, the rest zero.
std::uint64_t word_from_front(const char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  if (count > 0) std::memcpy(&word, bytes, std::min<std::size_t>(count, 8));
  return word;
}

// The last `count` bytes before `end` at the end of a word, the rest zero.
std::uint64_t word_from_back(const char* end, std::size_t count) {
  const std::size_t taken = std::min<std::size_t>(count, 8);
  std::uint64_t word = 0;
  if (taken > 0) std::memcpy(reinterpret_cast<char*>(&word) + (8 - taken), end - taken, taken);
  return word;
}

}  // namespace

void LiteralTable::add(std::string text, std::uint32_t position) {
  building_[std::move(text)].push_back(position);
}

void LiteralTable::seal() {
  entries_.clear();
  entries_.reserve(building_.size());
  while (!building_.empty()) {
    auto node = building_.extract(building_.begin());
    const std::uint64_t hash = text_hash(node.key());
    entries_.push_back({hash, std::move(node.key()), std::move(node.mapped())});
  }
  if (entries_.empty()) return;
  // At most half of the slots in use keeps the probe runs short.
  const std::size_t slot_count = std::bit_ceil(entries_.size() * 2);
  slots_.assign(slot_count, 0);
  mask_ = slot_count - 1;
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    std::uint64_t slot = entries_[i].hash & mask_;
    while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    slots_[slot] = i + 1;
  }
}

const LiteralTable::Positions* LiteralTable::find(std::string_view text) const {
  if (entries_.empty()) return nullptr;
  const std::uint64_t hash = text_hash(text);
  for (std::uint64_t slot = hash & mask_; slots_[slot] != 0; slot = (slot + 1) & mask_) {
    const Entry& entry = entries_[slots_[slot] - 1];
    if (entry.hash == hash && entry.text == text) return &entry.positions;
  }
  return nullptr;
}

TextEnds::TextEnds(std::string_view text)
    : text(text),
      first(word_from_front(text.data(), text.size())),
      last(word_from_back(text.data() + text.size(), text.size())) {}

GlobEnds::GlobEnds(std::string_view head, std::string_view tail)
    : head_(head), tail_(tail) {
  const std::string ones(8, '\xFF');
  head_word_ = word_from_front(head.data(), head.size());
  head_mask_ = word_from_front(ones.data(), head.size());
  tail_word_ = word_from_back(tail.data() + tail.size(), tail.size());
  tail_mask_ = word_from_back(ones.data() + 8, tail.size());
}

void HeadFilter::add(std::string_view head) {
  if (head.empty()) {
    every_text_ = true;
    return;
  }
  if (bits_.empty()) bits_.assign((1U << 16) / 64, 0);
  const auto first = static_cast<std::uint32_t>(static_cast<unsigned char>(head[0])) << 8;
  const auto mark = [&](std::uint32_t key) { bits_[key / 64] |= std::uint64_t{1} << (key % 64); };
  if (head.size() == 1) {
    for (std::uint32_t second = 0; second < 256; ++second) mark(first | second);
  } else {
    mark(first | static_cast<unsigned char>(head[1]));
  }
}

}  // namespace korvane::bans
