#pragma once
// How the presence directory keeps a guild peer's users: each user a small fixed record whose
// names (nick, client text, display name, alias and the folded keys it is filed under) are
// stretches of one byte store of its peer's entry. A record holds no string of its own, so an
// initial exchange of many users writes one record and a few dozen bytes a user, in large blocks,
// instead of a full user object with its strings and its channel map. Records never move (tables
// point at them); the bytes move only when the store is compacted, which is why records name
// their bytes by block and place, never by address.

#include <algorithm>
#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "huge_pages.hpp"

namespace korvane::guild::presence_records {

// A stretch of a peer's name bytes: the block it lies in (the offset's high 16 bits) and its
// place there (the low 24), up to 16 MiB a name (a frame's payload stays far under it).
struct Text {
  std::uint64_t offset : 40 = 0;
  std::uint64_t size : 24 = 0;
};

struct PeerEntry;

// One user as the directory keeps it. A display name or a key equal to another name of the same
// record shares that name's bytes. The alias is the nick followed by its peer's suffix, and the
// alias's key of an ASCII nick the nick's key followed by the suffix's key: neither is written for
// each user, they are read from the record and its peer (presence_tables' alias_of and
// alias_key_of). The alias's key of another nick is kept beside the records, by the entry.
struct CompactUser {
  PeerEntry* owner = nullptr;  // the entry whose byte store holds the names
  Text nick;
  Text nick_key;  // the users table's key: the nick folded
  Text client;
  Text display;      // while has_display
  Text display_key;  // the display index's key, while has_display
  std::int64_t login_time = 0;
  std::uint32_t shared_files = 0;
  std::uint32_t flags = 0;
  std::uint8_t level = 0;
  std::uint8_t speed = 0;
  bool has_display : 1 = false;
  bool has_alias : 1 = false;
  bool alias_key_stored : 1 = false;  // the nick is not ASCII: its entry keeps its alias's key
  bool in_channels : 1 = false;  // the entry's side table holds the user's channels
  // Shown under its bare nick: filed in the display index under its nick's key, which then
  // serves as its peer's users table entry too (the peer's table holds every other user).
  bool filed_bare : 1 = false;
  std::uint32_t number = 0;      // the record's place in the directory's store, for its tables
};

// A peer's name bytes, appended to and read back by stretch. `live` counts the bytes some record
// still names; the rest is what removed users and changed names left behind, taken back by a
// compaction once it is most of the store. The bytes lie in blocks that never move: an append is
// one copy of the name's bytes, and a full block is followed by a new one (the first ones double
// from 16 KiB, then each is one 2 MiB page advised as a huge page), so that a store growing to
// many users writes each byte once instead of copying the whole store at every doubling. A
// name never spans two blocks; what a block cannot take is left at its end.
class NameBytes {
 public:
  NameBytes() = default;
  NameBytes(const NameBytes&) = delete;
  NameBytes& operator=(const NameBytes&) = delete;
  ~NameBytes() {
    for (const Block& block : blocks_) Allocator().deallocate(block.bytes, block.capacity);
  }

  Text add(std::string_view text) {
    make_room(text.size());
    return append(text);
  }
  // One stretch of `first` followed by `second`.
  Text add_joined(std::string_view first, std::string_view second) {
    make_room(first.size() + second.size());
    Text stretch = append(first);
    append(second);
    stretch.size += second.size();
    return stretch;
  }
  // A copy of a stretch of this same store (safe while the store grows).
  Text copy(Text from) {
    make_room(from.size);
    return append(view(from));
  }
  std::string_view view(Text text) const {
    if (text.size == 0) return {};
    return {blocks_[text.offset >> kPlaceBits].bytes + (text.offset & kPlaceMask), static_cast<std::size_t>(text.size)};
  }
  std::string text(Text text) const { return std::string(view(text)); }

  // Room for `extra` more bytes in one block (up to a block's largest size), opening a new block
  // when the current one has less left.
  void make_room(std::size_t extra) {
    if (extra > static_cast<std::size_t>(end_ - next_)) open_block(std::min(extra, kLargestBlock));
  }
  // Takes back the stretch just appended (none of it counted live).
  void take_back(Text last) {
    next_ -= last.size;
    size_ -= last.size;
  }
  void forget(std::size_t bytes) { live_ -= bytes; }
  void count(std::size_t bytes) { live_ += bytes; }
  bool mostly_dead() const { return size_ >= kFirstBytes && 2 * live_ < size_; }
  // The bytes appended and not taken back, in every block.
  std::size_t size() const { return size_; }
  void swap(NameBytes& other) noexcept {
    blocks_.swap(other.blocks_);
    std::swap(next_, other.next_);
    std::swap(end_, other.end_);
    std::swap(size_, other.size_);
    std::swap(live_, other.live_);
  }

 private:
  using Allocator = os_memory::HugePageAllocator<char>;
  struct Block {
    char* bytes = nullptr;
    std::size_t capacity = 0;
  };
  static constexpr std::size_t kFirstBytes = std::size_t{16} << 10;
  static constexpr std::size_t kLastSmallBytes = std::size_t{512} << 10;
  static constexpr std::size_t kPageBytes = std::size_t{2} << 20;
  static constexpr int kPlaceBits = 24;
  static constexpr std::uint64_t kPlaceMask = (std::uint64_t{1} << kPlaceBits) - 1;
  static constexpr std::size_t kLargestBlock = std::size_t{1} << kPlaceBits;

  // A block for at least `least` bytes: twice the last one's size up to 512 KiB, then a page.
  void open_block(std::size_t least);
  // Within the room made for it, at the end of the current block.
  Text append(std::string_view text) {
    Text stretch;
    if (!blocks_.empty()) stretch.offset = ((blocks_.size() - 1) << kPlaceBits) | (next_ - blocks_.back().bytes);
    stretch.size = text.size();
    if (!text.empty()) std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
    size_ += text.size();
    return stretch;
  }

  std::vector<Block> blocks_;
  char* next_ = nullptr;  // where the current block's next byte goes
  char* end_ = nullptr;   // the current block's end
  std::size_t size_ = 0;
  std::size_t live_ = 0;
};

// The bytes a record names, each shared stretch once.
std::size_t bytes_named(const CompactUser& user);

// Rewrites the names of `users` and the stretches `kept_beside` them into a fresh store, keeping
// shared stretches shared, and puts it in place of `bytes`: what removed users left behind is
// given back.
void compact_names(NameBytes& bytes, const std::vector<CompactUser*>& users, const std::vector<Text*>& kept_beside);

// The records of every peer's users, allocated a block at a time rather than one by one (a
// thread's heap grows page by page, each step a system call); a removed user's place is taken by
// the next user. Each record has a number, its place in the store, which the directory's tables
// keep instead of its address (four bytes instead of eight) and which leads back to it with a
// few shifts, or a division by a constant. Records never move. The first blocks double from
// 1,024 records up to 16,384 in all, then every block fills one 2 MiB page advised as a huge page.
// A record is built when its place is first taken, so a block's pages are touched in order.
class RecordStore {
 public:
  RecordStore() = default;
  RecordStore(const RecordStore&) = delete;
  RecordStore& operator=(const RecordStore&) = delete;
  ~RecordStore();

  // A record with its number set.
  CompactUser& take();
  // The record is emptied (its number kept) and its place kept for reuse.
  void give_back(CompactUser& record);
  CompactUser& at(std::uint32_t number) const {
    if (number >= kSmallEnd) {
      const std::uint32_t past = number - kSmallEnd;
      return blocks_[kSmallBlocks + past / kLargeBlock][past % kLargeBlock];
    }
    if (number < kFirstBlock) return blocks_[0][number];
    const int width = std::bit_width(number);
    return blocks_[width - kFirstShift][number - (std::uint32_t{1} << (width - 1))];
  }

 private:
  static constexpr int kFirstShift = 10;
  static constexpr std::uint32_t kFirstBlock = std::uint32_t{1} << kFirstShift;
  // Blocks 0 to 4 hold numbers [0, 1024), [1024, 2048), ..., [8192, 16384); each block after
  // them as many records as one 2 MiB page holds.
  static constexpr std::size_t kSmallBlocks = 5;
  static constexpr std::uint32_t kSmallEnd = kFirstBlock << (kSmallBlocks - 1);
  static constexpr std::uint32_t kLargeBlock = (std::uint32_t{2} << 20) / sizeof(CompactUser);
  static std::uint32_t block_size(std::size_t block);

  std::vector<CompactUser*> blocks_;
  std::uint32_t used_ = 0;      // records built, numbered from 0
  std::uint32_t capacity_ = 0;  // records the blocks hold
  std::vector<CompactUser*> free_;
};

}  // namespace korvane::guild::presence_records
