#include "guild/presence/presence_records.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace korvane::guild::presence_records {
namespace {

// The stretches a record names, present ones only.
std::size_t named_stretches(CompactUser& user, std::array<Text*, 7>& out) {
  std::size_t count = 0;
  out[count++] = &user.nick;
  out[count++] = &user.nick_key;
  out[count++] = &user.client;
  if (user.has_display) {
    out[count++] = &user.display;
    out[count++] = &user.display_key;
  }
  if (user.has_alias) {
    out[count++] = &user.alias;
    out[count++] = &user.alias_key;
  }
  return count;
}

bool same_stretch(Text a, Text b) { return a.offset == b.offset && a.size == b.size; }

}  // namespace

std::size_t bytes_named(const CompactUser& user) {
  CompactUser copy = user;
  std::array<Text*, 7> stretches{};
  const std::size_t count = named_stretches(copy, stretches);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool seen = std::any_of(stretches.begin(), stretches.begin() + static_cast<std::ptrdiff_t>(i),
                                  [&](const Text* earlier) { return same_stretch(*earlier, *stretches[i]); });
    if (!seen) bytes += stretches[i]->size;
  }
  return bytes;
}

void compact_names(NameBytes& bytes, const std::vector<CompactUser*>& users) {
  NameBytes fresh;
  std::size_t wanted = 0;
  for (const CompactUser* user : users) wanted += bytes_named(*user);
  fresh.make_room(wanted);
  for (CompactUser* user : users) {
    std::array<Text*, 7> stretches{};
    std::array<Text, 7> old{};
    const std::size_t count = named_stretches(*user, stretches);
    for (std::size_t i = 0; i < count; ++i) old[i] = *stretches[i];
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t earlier = 0;
      while (earlier < i && !same_stretch(old[earlier], old[i])) ++earlier;
      *stretches[i] = earlier < i ? *stretches[earlier] : fresh.add(bytes.view(old[i]));
    }
  }
  fresh.count(wanted);
  bytes.swap(fresh);
}

namespace {

constexpr std::size_t kFirstBlockBytes = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockBytes = std::size_t{2} << 20;

// A block of 1 MiB or more goes on whole 2 MiB pages advised as huge pages.
using BlockAllocator = os_memory::HugePageAllocator<CompactUser>;

}  // namespace

RecordStore::~RecordStore() {
  for (Block& block : blocks_) {
    std::destroy_n(block.records, block.used);
    BlockAllocator().deallocate(block.records, block.capacity);
  }
}

CompactUser& RecordStore::take() {
  if (!free_.empty()) {
    CompactUser* record = free_.back();
    free_.pop_back();
    return *record;
  }
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    const std::size_t bytes = blocks_.empty() ? kFirstBlockBytes : std::min(2 * last_bytes_, kLargestBlockBytes);
    Block block;
    block.capacity = bytes / sizeof(CompactUser);
    block.records = BlockAllocator().allocate(block.capacity);
    blocks_.push_back(block);
    last_bytes_ = bytes;
  }
  Block& block = blocks_.back();
  return *std::construct_at(block.records + block.used++);
}

void RecordStore::give_back(CompactUser& record) {
  record = CompactUser{};
  free_.push_back(&record);
}

}  // namespace korvane::guild::presence_records
