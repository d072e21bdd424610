#include "guild/presence/presence_records.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace korvane::guild::presence_records {
namespace {

// The stretches a record names, present ones only.
std::size_t named_stretches(CompactUser& user, std::array<Text*, 5>& out) {
  std::size_t count = 0;
  out[count++] = &user.nick;
  out[count++] = &user.nick_key;
  out[count++] = &user.client;
  if (user.has_display) {
    out[count++] = &user.display;
    out[count++] = &user.display_key;
  }
  return count;
}

bool same_stretch(Text a, Text b) { return a.offset == b.offset && a.size == b.size; }

}  // namespace

std::size_t bytes_named(const CompactUser& user) {
  CompactUser copy = user;
  std::array<Text*, 5> stretches{};
  const std::size_t count = named_stretches(copy, stretches);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool seen = std::any_of(stretches.begin(), stretches.begin() + static_cast<std::ptrdiff_t>(i),
                                  [&](const Text* earlier) { return same_stretch(*earlier, *stretches[i]); });
    if (!seen) bytes += stretches[i]->size;
  }
  return bytes;
}

void NameBytes::open_block(std::size_t least) {
  std::size_t capacity = kFirstBytes;
  if (!blocks_.empty()) {
    const std::size_t last = blocks_.back().capacity;
    capacity = last >= kLastSmallBytes ? kPageBytes : 2 * last;
  }
  capacity = std::max(capacity, least);
  blocks_.push_back(Block{Allocator().allocate(capacity), capacity});
  next_ = blocks_.back().bytes;
  end_ = next_ + capacity;
}

void compact_names(NameBytes& bytes, const std::vector<CompactUser*>& users, const std::vector<Text*>& kept_beside) {
  NameBytes fresh;
  std::size_t wanted = 0;
  for (const CompactUser* user : users) wanted += bytes_named(*user);
  for (const Text* text : kept_beside) wanted += text->size;
  fresh.make_room(wanted);
  for (CompactUser* user : users) {
    std::array<Text*, 5> stretches{};
    std::array<Text, 5> old{};
    const std::size_t count = named_stretches(*user, stretches);
    for (std::size_t i = 0; i < count; ++i) old[i] = *stretches[i];
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t earlier = 0;
      while (earlier < i && !same_stretch(old[earlier], old[i])) ++earlier;
      *stretches[i] = earlier < i ? *stretches[earlier] : fresh.add(bytes.view(old[i]));
    }
  }
  for (Text* text : kept_beside) *text = fresh.add(bytes.view(*text));
  fresh.count(wanted);
  bytes.swap(fresh);
}

namespace {

// A block of 1 MiB or more goes on whole 2 MiB pages advised as huge pages.
using BlockAllocator = os_memory::HugePageAllocator<CompactUser>;

}  // namespace

std::uint32_t RecordStore::block_size(std::size_t block) {
  if (block == 0) return kFirstBlock;
  if (block < kSmallBlocks) return kFirstBlock << (block - 1);
  return kLargeBlock;
}

RecordStore::~RecordStore() {
  std::uint32_t left = used_;
  for (std::size_t block = 0; block < blocks_.size(); ++block) {
    const std::uint32_t size = block_size(block);
    std::destroy_n(blocks_[block], std::min(left, size));
    left -= std::min(left, size);
    BlockAllocator().deallocate(blocks_[block], size);
  }
}

CompactUser& RecordStore::take() {
  if (!free_.empty()) {
    CompactUser* record = free_.back();
    free_.pop_back();
    return *record;
  }
  if (used_ == capacity_) {
    const std::uint32_t size = block_size(blocks_.size());
    blocks_.push_back(BlockAllocator().allocate(size));
    capacity_ += size;
  }
  const std::uint32_t number = used_++;
  CompactUser* record = std::construct_at(&at(number));
  record->number = number;
  return *record;
}

void RecordStore::give_back(CompactUser& record) {
  const std::uint32_t number = record.number;
  record = CompactUser{};
  record.number = number;
  free_.push_back(&record);
}

}  // namespace korvane::guild::presence_records
