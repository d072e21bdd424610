#pragma once
// The complete floor of a peer's initial exchange on the receiving side: what any receiver must
// do for each UserOnline it applies, built as leanly as it can be. Each frame's sender server is
// checked and the announce counter raised, the user-ownership lock and the directory's held once
// a run. Each user is kept as a small record whose names (nick, folded key, client text, alias
// and its key) are stretches of one byte store; filed under the names it must be found by (its
// folded nick, its display name where that differs, its alias) in one open-addressing table of
// eight-byte hash-and-index slots, each key hashed once with the keyed hash that names peers
// choose need, the hash shared by every probe of the user; its nick checked against this
// server's reserved fragments and answered taken or free against the registered accounts, the
// local sessions, the link users and the reserved names (sets of hash-and-text entries); its
// display name looked up once among the hot-list watchers; and its link appearance (alias, client
// text, shared count, login time, cloak, speed) appended to one buffer. All memory is reserved
// for the run up front, so nothing is allocated per user.
//
// Each part is also a function of its own over input prepared by the parts before it, so that a
// benchmark can time each alone and compare their sum with the whole.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "ascii_case.hpp"
#include "guild/wire/guild_message.hpp"
#include "name_key.hpp"
#include "state/remote_users/keyed_hash.hpp"

namespace korvane::guild_exchange_floor {

struct Stretch {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// An append-only byte buffer: a copy per append, growth (doubling) only past what was reserved.
class ByteStore {
 public:
  void reserve(std::size_t bytes) {
    if (bytes > capacity_) grow(bytes);
  }
  // The next `count` bytes, for the caller to fill.
  char* claim(std::size_t count) {
    if (size_ + count > capacity_) grow(std::max(2 * capacity_, size_ + count));
    char* at = data_.get() + size_;
    size_ += count;
    return at;
  }
  void append(const char* from, std::size_t count) { std::memcpy(claim(count), from, count); }
  void append(std::string_view text) { append(text.data(), text.size()); }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  void grow(std::size_t capacity) {
    auto larger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
    data_ = std::move(larger);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// A user as the floor keeps it: fixed fields, its names as stretches of the byte store.
struct Record {
  Stretch nick, nick_key, client, alias, alias_key;
  std::int64_t login_time = 0;
  std::uint32_t shared = 0;
  std::uint32_t flags = 0;
  std::uint8_t level = 0;
  std::uint8_t speed = 0;
  bool shown_bare = false;  // display name is the nick itself
  bool has_alias = false;
};

// A text with its hash, computed once and handed to every table the text is probed in.
struct Keyed {
  std::string_view text;
  std::size_t hash = 0;
};

struct KeyedHashOf {
  using is_transparent = void;
  using is_avalanching = void;
  template <class Entry>
  std::size_t operator()(const Entry& entry) const {
    return entry.hash;
  }
};

// Equality of hash-and-text entries: the hashes first, the texts only when those agree. `Texts`
// gives the text of a stored entry; a probe carries its own.
template <class Texts>
struct SameKeyed {
  using is_transparent = void;
  Texts texts;
  std::string_view text(const Keyed& keyed) const { return keyed.text; }
  template <class Entry>
  std::string_view text(const Entry& entry) const {
    return texts(entry);
  }
  // The low 32 bits of the hashes first (all a compact slot keeps), then the texts.
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return static_cast<std::uint32_t>(a.hash) == static_cast<std::uint32_t>(b.hash) && text(a) == text(b);
  }
};

// A set of names to answer "is this key held here?", its entries holding their hash.
struct NameEntry {
  std::string text;
  std::size_t hash = 0;
};
struct NameEntryText {
  std::string_view operator()(const NameEntry& entry) const { return entry.text; }
};
using NameSet = boost::unordered_flat_set<NameEntry, KeyedHashOf, SameKeyed<NameEntryText>>;

inline NameSet name_set(std::span<const std::string> keys, const remote_user_directory::KeyedStringHash& hash) {
  NameSet set;
  set.reserve(keys.size());
  for (const auto& key : keys) set.insert(NameEntry{key, hash(key)});
  return set;
}

// What the receiver checks a user's names against, filled once before the exchange.
struct Holders {
  NameSet accounts, sessions, link_users, reserved, watchers;
  std::vector<std::string> long_fragments;   // matched anywhere in the folded nick
  std::vector<std::string> short_fragments;  // matched only as "(fragment)"
};

// The peer's side of every alias: "(" abbreviation ")" as written and folded.
struct PeerSuffix {
  std::string written, folded;
};

// What a run of announcements costs around its users: each frame's sender server compared with
// the peer's name (ASCII case folded), the announce counter raised, and the user-ownership lock
// and the directory's held once for the run.
class RunBookkeeping {
 public:
  explicit RunBookkeeping(std::string peer_server) : peer_server_(std::move(peer_server)) {}

  void start_run() {
    ownership_.lock();
    directory_.lock();
  }
  void end_run() {
    directory_.unlock();
    ownership_.unlock();
  }
  bool admit(const guild::UserOnline& online) {
    if (!encoding::equal_ignoring_ascii_case(online.srv, peer_server_)) return false;
    ++announced_;
    return true;
  }
  bool count_matches(std::uint32_t count) const { return count == announced_; }

 private:
  std::string peer_server_;
  std::mutex ownership_, directory_;
  std::uint64_t announced_ = 0;
};

class Floor {
 public:
  // Eight bytes: the low half of the key's hash, the record's index and the slot's kind (kNickSlot,
  // with kDisplaySlot when shown bare; kAliasSlot, with kDisplaySlot when shown so).
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t record_and_kind = 0;
    std::uint32_t record() const { return record_and_kind >> 3; }
    std::uint32_t kind() const { return record_and_kind & 7U; }
  };
  static constexpr std::uint32_t kNickSlot = 1, kAliasSlot = 2, kDisplaySlot = 4;
  // The table's position from the kept half, spread over all the bits the table reads.
  struct SlotHashOf {
    using is_transparent = void;
    using is_avalanching = void;
    static std::size_t spread(std::uint32_t half) { return std::size_t{half} * 0x9E3779B97F4A7C15ULL; }
    std::size_t operator()(const Slot& slot) const { return spread(slot.hash); }
    std::size_t operator()(const Keyed& keyed) const { return spread(static_cast<std::uint32_t>(keyed.hash)); }
  };
  static Slot slot(std::size_t hash, std::uint32_t record, std::uint32_t kind) {
    return Slot{static_cast<std::uint32_t>(hash), (record << 3) | kind};
  }

  Floor(std::size_t users, const remote_user_directory::KeyedStringHash& hash, PeerSuffix suffix)
      : hash_(hash), suffix_(std::move(suffix)), names_(0, SlotHashOf{}, SameSlot{SlotText{this}}) {
    bytes_.reserve(users * 64);
    records_.reserve(users);
    names_.reserve(users * 2);
    link_records_.reserve(users * 48);
  }

  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // Keeping: the nick folded into the store beside the nick (shared when equal), the client
  // text, the alias and its key; the record's fixed fields.
  std::uint32_t keep(const guild::UserOnline& online) {
    const auto index = static_cast<std::uint32_t>(records_.size());
    Record& record = records_.emplace_back();
    record.nick = add(online.nick);
    record.nick_key = add_folded(online.nick, record.nick);
    record.client = add(online.client);
    if (online.nick.size() + suffix_.written.size() <= 255) {
      record.alias = add(online.nick);
      append(record.alias, suffix_.written);
      record.alias_key = add(view(record.nick_key));
      append(record.alias_key, suffix_.folded);
      record.has_alias = true;
    }
    record.login_time = online.login_time;
    record.shared = online.shared;
    record.flags = online.flags;
    record.level = static_cast<std::uint8_t>(online.level);
    record.speed = online.speed;
    return index;
  }

  Keyed nick_key(std::uint32_t index) const {
    const std::string_view text = view(records_[index].nick_key);
    return {text, hash_(text)};
  }
  Keyed alias_key(std::uint32_t index) const {
    const std::string_view text = view(records_[index].alias_key);
    return {text, hash_(text)};
  }

  // Filing, given the name-taken answer of the bare key: the nick slot (marked as the display
  // name when the bare nick is free, i.e. not taken here and in neither index, which its own
  // insertion answers), and the alias slot (the display name when the bare one was refused).
  // One table serves the peer's user keys and both indexes because this benchmark has one peer
  // and no name collides; a receiver of several peers keeps each peer's user keys apart.
  void file(std::uint32_t index, Keyed key, Keyed alias_key, bool bare_refused) {
    Record& record = records_[index];
    const std::uint32_t nick_kind = kNickSlot | (bare_refused ? 0 : kDisplaySlot);
    record.shown_bare = names_.insert(slot(key.hash, index, nick_kind)).second && !bare_refused;
    if (record.has_alias) {
      const std::uint32_t kind = kAliasSlot | (record.shown_bare ? 0 : kDisplaySlot);
      names_.insert(slot(alias_key.hash, index, kind));
    }
  }

  // The name-taken answer of one key and the reserved fragments of the folded nick.
  static bool taken_here(const Holders& holders, Keyed key) {
    return holders.accounts.contains(key) || holders.sessions.contains(key) || holders.link_users.contains(key) ||
           holders.reserved.contains(key);
  }
  static bool touches_fragment(const Holders& holders, std::string_view folded) {
    for (const auto& fragment : holders.long_fragments) {
      if (folded.find(fragment) != std::string_view::npos) return true;
    }
    for (const auto& fragment : holders.short_fragments) {
      for (std::size_t at = folded.find(fragment); at != std::string_view::npos; at = folded.find(fragment, at + 1)) {
        const std::size_t after = at + fragment.size();
        if (at > 0 && folded[at - 1] == '(' && after < folded.size() && folded[after] == ')') return true;
      }
    }
    return false;
  }

  // The arrival's hot-list look-up: whether anybody watches the display name.
  bool watched(const Holders& holders, std::uint32_t index, Keyed key, Keyed alias_key) const {
    const Record& record = records_[index];
    if ((record.flags & 1U) != 0) return false;
    if (record.shown_bare) return holders.watchers.contains(key);
    return record.has_alias && holders.watchers.contains(alias_key);
  }

  // The link appearance: alias, client text, shared count, login time, cloak and speed.
  void append_link_record(std::uint32_t index) {
    const Record& record = records_[index];
    if (!record.has_alias) return;
    const std::string_view alias = view(record.alias), client = view(record.client);
    char* at = link_records_.claim(2 + alias.size() + 2 + client.size() + 4 + 8 + 2);
    at = put_text(at, alias);
    at = put_text(at, client);
    at = put_fixed(at, record.shared);
    at = put_fixed(at, record.login_time);
    at[0] = static_cast<char>(record.flags & 1U);
    at[1] = static_cast<char>(record.speed);
  }

  // Every part for one user, the key's hash computed once.
  std::size_t apply(const guild::UserOnline& online, const Holders& holders) {
    const std::uint32_t index = keep(online);
    const Keyed key = nick_key(index);
    const Keyed alias = alias_key(index);
    const bool refused = touches_fragment(holders, key.text) || taken_here(holders, key);
    file(index, key, alias, refused);
    const bool notice = watched(holders, index, key, alias);
    append_link_record(index);
    return notice ? 1 : 0;
  }

  std::string_view view(Stretch stretch) const { return {bytes_.data() + stretch.offset, stretch.size}; }
  std::size_t users() const { return records_.size(); }
  std::size_t slots() const { return names_.size(); }
  std::size_t shown_bare() const {
    std::size_t bare = 0;
    for (const auto& record : records_) bare += record.shown_bare ? 1 : 0;
    return bare;
  }
  std::size_t link_bytes() const { return link_records_.size(); }
  // A sum over the link records' bytes, read after the timing so that their writes count.
  std::size_t link_checksum() const {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < link_records_.size(); i += 61) {
      sum += static_cast<unsigned char>(link_records_.data()[i]);
    }
    return sum;
  }

 private:
  struct SlotText {
    const Floor* owner = nullptr;
    std::string_view operator()(const Slot& slot) const {
      const Record& record = owner->records_[slot.record()];
      return owner->view((slot.kind() & kAliasSlot) != 0 ? record.alias_key : record.nick_key);
    }
  };
  using SameSlot = SameKeyed<SlotText>;

  Stretch add(std::string_view text) {
    const Stretch stretch{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(text.size())};
    bytes_.append(text);
    return stretch;
  }
  void append(Stretch& stretch, std::string_view text) {
    bytes_.append(text);
    stretch.size += static_cast<std::uint32_t>(text.size());
  }
  // The folded key beside its nick: an ASCII nick is folded in place in the store and shares the
  // nick's bytes when it is already lower case; any other nick goes through the full fold.
  Stretch add_folded(std::string_view nick, Stretch nick_stretch) {
    bool ascii = true, lower = true;
    for (const char c : nick) {
      ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      lower = lower && !(c >= 'A' && c <= 'Z');
    }
    if (!ascii) {
      const std::string key = encoding::lowercase_chars(nick);
      return key == nick ? nick_stretch : add(key);
    }
    if (lower) return nick_stretch;
    const Stretch stretch = add(nick);
    for (std::uint32_t i = 0; i < stretch.size; ++i) {
      char& c = bytes_.data()[stretch.offset + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return stretch;
  }

  static char* put_text(char* at, std::string_view text) {
    at = put_fixed(at, static_cast<std::uint16_t>(text.size()));
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
  }
  template <class Number>
  static char* put_fixed(char* at, Number number) {
    std::memcpy(at, &number, sizeof(Number));
    return at + sizeof(Number);
  }

  const remote_user_directory::KeyedStringHash& hash_;
  PeerSuffix suffix_;
  ByteStore bytes_;
  std::vector<Record> records_;
  boost::unordered_flat_set<Slot, SlotHashOf, SameSlot> names_;
  ByteStore link_records_;
};

// The floor's keeping of a user, in the most compact form of the work every receiver does: the
// record a few fixed fields, its names (the nick, its folded key, the client text, the alias and
// its key) appended to one byte store, and its two keys filed in one open-addressing table whose
// slots hold the key's hash beside the record's index, so that a probe compares the hash before
// it reads a key's bytes.
struct FloorNames {
  using Stretch = guild_exchange_floor::Stretch;
  using SlotHash = guild_exchange_floor::KeyedHashOf;
  using Record = guild_exchange_floor::Record;  // its two display flags unused here
  struct Slot {
    std::size_t hash = 0;
    std::uint32_t record = 0;
    bool alias = false;
  };
  struct SlotText {
    const FloorNames* owner = nullptr;
    std::string_view operator()(const Slot& slot) const {
      const Record& record = owner->records[slot.record];
      return owner->view(slot.alias ? record.alias_key : record.nick_key);
    }
  };
  using SameKey = guild_exchange_floor::SameKeyed<SlotText>;

  FloorNames() : names(0, SlotHash{}, SameKey{SlotText{this}}) {}

  std::string_view view(Stretch stretch) const { return {bytes.data() + stretch.offset, stretch.size}; }
  Stretch add(std::string_view text) {
    const Stretch stretch{static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return stretch;
  }
  void file(std::uint32_t index, Stretch key, bool alias) {
    const std::string_view text = view(key);
    names.insert(Slot{hash(text), index, alias});
  }
  void keep(const guild::UserOnline& online) {
    const auto index = static_cast<std::uint32_t>(records.size());
    const std::string key = encoding::lowercase_chars(online.nick);
    Record& record = records.emplace_back();
    record.nick = add(online.nick);
    record.nick_key = key == online.nick ? record.nick : add(key);
    record.client = add(online.client);
    record.alias = add(online.nick);
    bytes.insert(bytes.end(), {'(', 'A', 'B', ')'});
    record.alias.size += 4;
    record.alias_key = add(key);
    bytes.insert(bytes.end(), {'(', 'a', 'b', ')'});
    record.alias_key.size += 4;
    record.login_time = online.login_time;
    record.shared = online.shared;
    record.flags = online.flags;
    record.level = static_cast<std::uint8_t>(online.level);
    record.speed = online.speed;
    file(index, record.nick_key, false);
    file(index, record.alias_key, true);
  }

  std::vector<char> bytes;
  std::vector<Record> records;
  remote_user_directory::KeyedStringHash hash;
  boost::unordered_flat_set<Slot, SlotHash, SameKey> names;
};

}  // namespace korvane::guild_exchange_floor
