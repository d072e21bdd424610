#pragma once
// A set of message types (0 to 65,535), one bit each. The words are allocated on the first
// insertion, so a session that never marks a type carries no 8 KiB array.

#include <cstdint>
#include <memory>

namespace korvane::open_nap_session {

class MessageTypeSet {
 public:
  // True when the type was not in the set; it is in the set afterwards.
  bool insert(std::uint16_t type) {
    if (!words_) words_ = std::make_unique<std::uint64_t[]>(kWords);  // zero-filled
    std::uint64_t& word = words_[type / 64];
    const std::uint64_t bit = std::uint64_t{1} << (type % 64);
    const bool fresh = (word & bit) == 0;
    word |= bit;
    return fresh;
  }
  bool contains(std::uint16_t type) const {
    return words_ && (words_[type / 64] & (std::uint64_t{1} << (type % 64))) != 0;
  }

 private:
  static constexpr std::size_t kWords = 1024;
  std::unique_ptr<std::uint64_t[]> words_;
};

}  // namespace korvane::open_nap_session
