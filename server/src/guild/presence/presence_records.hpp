#pragma once
// How the presence directory keeps a guild peer's users: each user a small fixed record whose
// names (nick, client text, display name, alias and the folded keys it is filed under) are
// stretches of one byte store of its peer's entry. A record holds no string of its own, so an
// initial exchange of many users writes one record and a few dozen bytes a user, in large blocks,
// instead of a full user object with its strings and its channel map. Records never move (tables
// point at them); the bytes may move when the store grows or is compacted, which is why records
// name their bytes by offset, never by address.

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

// A stretch of a peer's name bytes: up to 1 TiB of store, up to 16 MiB a name (a frame's
// payload stays far under both).
struct Text {
  std::uint64_t offset : 40 = 0;
  std::uint64_t size : 24 = 0;
};

struct PeerEntry;

// One user as the directory keeps it. A display name or a key equal to another name of the same
// record shares that name's bytes.
struct CompactUser {
  PeerEntry* owner = nullptr;  // the entry whose byte store holds the names
  Text nick;
  Text nick_key;  // the users table's key: the nick folded
  Text client;
  Text display;      // while has_display
  Text display_key;  // the display index's key, while has_display
  Text alias;        // while has_alias
  Text alias_key;    // the alias index's key, while has_alias
  std::int64_t login_time = 0;
  std::uint32_t shared_files = 0;
  std::uint32_t flags = 0;
  std::uint8_t level = 0;
  std::uint8_t speed = 0;
  bool has_display : 1 = false;
  bool has_alias : 1 = false;
  bool in_channels : 1 = false;  // the entry's side table holds the user's channels
  // Shown under its bare nick: filed in the display index under its nick's key, which then
  // serves as its peer's users table entry too (the peer's table holds every other user).
  bool filed_bare : 1 = false;
  std::uint32_t number = 0;      // the record's place in the directory's store, for its tables
};

// A peer's name bytes, appended to and read back by offset. `live` counts the bytes some record
// still names; the rest is what removed users and changed names left behind, taken back by a
// compaction once it is most of the store. A plain buffer: an append is one copy of the name's
// bytes, growth (at least twofold) one copy of the store.
class NameBytes {
 public:
  NameBytes() = default;
  NameBytes(const NameBytes&) = delete;
  NameBytes& operator=(const NameBytes&) = delete;
  ~NameBytes() {
    if (bytes_ != nullptr) Allocator().deallocate(bytes_, capacity_);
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
  std::string_view view(Text text) const { return {bytes_ + text.offset, static_cast<std::size_t>(text.size)}; }
  std::string text(Text text) const { return std::string(view(text)); }

  // Room for `extra` more bytes, growing the store at least twofold.
  void make_room(std::size_t extra) {
    if (size_ + extra <= capacity_) return;
    grow(std::max(size_ + extra, std::max<std::size_t>(2 * capacity_, kFirstBytes)));
  }
  // Drops what was appended since the store held `size` bytes (none of it counted live).
  void truncate(std::size_t size) { size_ = size; }
  void forget(std::size_t bytes) { live_ -= bytes; }
  void count(std::size_t bytes) { live_ += bytes; }
  bool mostly_dead() const { return size_ >= kFirstBytes && 2 * live_ < size_; }
  std::size_t size() const { return size_; }
  void swap(NameBytes& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(live_, other.live_);
  }

 private:
  using Allocator = os_memory::HugePageAllocator<char>;
  static constexpr std::size_t kFirstBytes = std::size_t{16} << 10;

  void grow(std::size_t capacity) {
    char* larger = Allocator().allocate(capacity);
    if (size_ > 0) std::memcpy(larger, bytes_, size_);
    if (bytes_ != nullptr) Allocator().deallocate(bytes_, capacity_);
    bytes_ = larger;
    capacity_ = capacity;
  }
  // Within the room made for it.
  Text append(std::string_view text) {
    Text stretch;
    stretch.offset = size_;
    stretch.size = text.size();
    if (!text.empty()) std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
    return stretch;
  }

  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t live_ = 0;
};

// The bytes a record names, each shared stretch once.
std::size_t bytes_named(const CompactUser& user);

// Rewrites the names of `users` into a fresh store, keeping shared stretches shared, and puts it
// in place of `bytes`: what removed users left behind is given back.
void compact_names(NameBytes& bytes, const std::vector<CompactUser*>& users);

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
