#pragma once
// The in-memory index of the stored bans that the login ban check asks instead of reading every
// ban row: literal user names and addresses in hash maps, IPv6 networks and IPv4 ranges by
// prefix, wildcard patterns in a short list. It answers exactly as the plain matcher
// (ban_row_applies over the rows in order). Pure and immutable once built; BanIndexCache
// keeps the current one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/bans/ban_index_lookup.hpp"

namespace korvane::bans {

// One stored ban as the matcher sees it: its id as stored, the patterns as stored (a NULL
// pattern reads "*") and the expiry in Unix seconds (0 = never).
struct BanIndexRow {
  std::vector<std::uint8_t> id;
  std::string username;
  std::string ip_address;
  std::int64_t expires_at = 0;

  friend bool operator==(const BanIndexRow&, const BanIndexRow&) = default;
};

// The plain matcher: the ban is active at `now` (no expiry, or an expiry at or after now) and
// its address pattern applies to the address or its user pattern matches the user name.
bool ban_row_applies(const BanIndexRow& row, std::string_view user_name, std::string_view address,
                     std::int64_t now);

class BanIndex {
 public:
  // Indexes the rows, keeping their order: the first row that applies is the answer.
  explicit BanIndex(std::vector<BanIndexRow> rows);

  // The first row, in the order given, for which ban_row_applies holds.
  const BanIndexRow* first_match(std::string_view user_name, std::string_view address,
                                 std::int64_t now) const;

  std::span<const BanIndexRow> rows() const { return rows_; }

  // Whether some row has an expiry before `now` (0 < expires_at < now): what the expiry sweep
  // would remove.
  bool has_expired_row(std::int64_t now) const { return earliest_expiry_ != 0 && earliest_expiry_ < now; }

 private:
  using Positions = LiteralTable::Positions;

  // The networks of one prefix length, keyed by their masked address.
  template <class Key, class Hash>
  struct PrefixLevel {
    unsigned prefix = 0;
    std::unordered_map<Key, Positions, Hash> networks;
  };
  struct Ipv6Hash {
    std::size_t operator()(const std::array<std::uint8_t, 16>& bytes) const;
  };
  struct GlobPattern {
    std::u32string form;
    GlobEnds ends;
    std::uint32_t position = 0;
  };
  struct GlobList {
    std::vector<GlobPattern> patterns;  // in row order
    HeadFilter heads;
  };

  using Literals = LiteralTable;  // by lower-cased pattern

  static void add_glob(std::string_view pattern, std::uint32_t position, Literals& literals,
                       GlobList& globs);
  void add_address_pattern(std::string_view pattern, std::uint32_t position);
  void add_ipv4_block(std::uint32_t network, unsigned prefix, std::uint32_t position);
  void add_ipv6_network(std::array<std::uint8_t, 16> network, unsigned prefix,
                        std::uint32_t position);

  bool active(std::uint32_t position, std::int64_t now) const;
  // Lowers `best` to the first active position of the list when that is lower.
  void take_first_active(const Positions& positions, std::int64_t now,
                         std::optional<std::uint32_t>& best) const;
  void take_first_glob(const GlobList& globs, std::string_view lowered,
                       std::int64_t now, std::optional<std::uint32_t>& best) const;
  bool may_hold_ipv4(std::uint32_t number) const;
  void match_address(std::string_view address, std::int64_t now,
                     std::optional<std::uint32_t>& best) const;

  std::vector<BanIndexRow> rows_;
  std::int64_t earliest_expiry_ = 0;  // the smallest positive expiry; 0: none
  Literals literal_users_;
  GlobList user_globs_;
  Literals literal_addresses_;
  GlobList address_globs_;
  // IPv4 ranges, each split into the aligned blocks that cover it exactly.
  std::vector<PrefixLevel<std::uint32_t, std::hash<std::uint32_t>>> ipv4_blocks_;
  // One bit per /16 network that some IPv4 block overlaps: an address outside all of them skips
  // the levels above.
  std::vector<std::uint64_t> ipv4_sixteens_;
  // IPv6 addresses (prefix 128) and networks.
  std::vector<PrefixLevel<std::array<std::uint8_t, 16>, Ipv6Hash>> ipv6_networks_;
};

}  // namespace korvane::bans
