#pragma once
// The in-memory name filter of the share database: one bit for every three-byte piece that some
// file name written since the database was created holds, ASCII letters lowered (the search's
// LIKE ignores ASCII case only). A name that contains a spelling holds every piece of that
// spelling, so a spelling with a piece whose bit is clear is in no file name, and a search with a
// FILENAME CONTAINS group none of whose spellings can be present matches nothing: it is answered
// without a read. The answer "no" is exact; "maybe" sends the search to the database as before.
//
// The writer marks a name's pieces before the transaction that inserts its row commits, so the
// filter always covers every committed row. Bits are never cleared (a removed name's pieces stay
// set, which only sends more searches to the database). The bitmap has a fixed size, 2 MiB,
// whatever the number of files; only its pages that hold a set bit are resident. A database
// found on disk at open was not seen being written, so its filter never answers "no"; nor does
// one that was given a name that is not well-formed UTF-8, or asked about such a spelling.
// Thread-safe: atomic bits, no lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shares {

class ShareNameFilter {
 public:
  ShareNameFilter();

  // Marks every piece of the name (the name as its row stores it).
  void record_name(std::string_view name);
  // Whether some recorded name may contain the spelling; true for a spelling shorter than three
  // bytes, for one holding NUL, and always while the filter is not complete.
  [[nodiscard]] bool may_contain(std::string_view spelling) const;
  // Whether a search with these FILENAME CONTAINS groups (each: the spellings any of which lets a
  // row through) may find a row: false when some group has no spelling that may be contained.
  [[nodiscard]] bool may_match(std::span<const std::vector<std::string>> groups) const;

  // Set once the filter is known to cover every row (a database created empty by this process).
  void mark_complete() { complete_.store(true, std::memory_order_release); }
  [[nodiscard]] bool complete() const { return complete_.load(std::memory_order_acquire); }

  // The bytes the bitmap holds.
  static constexpr std::size_t kBitmapBytes = (std::size_t{1} << 24) / 8;

 private:
  struct Free {
    void operator()(std::uint64_t* words) const;
  };
  // Zeroed pages from the system, read and written through atomic references: a bitmap built
  // zeroed in place would make all of it resident before the first name.
  std::unique_ptr<std::uint64_t[], Free> words_;
  std::atomic<bool> complete_{false};
};

}  // namespace korvane::shares
