#include "storage/bans/ban_index.hpp"

#include <algorithm>

#include "storage/bans/ban_target.hpp"
#include "storage/bans/ban_target_address.hpp"
#include "storage/bans/ban_target_match.hpp"
#include "unicode_fold.hpp"

namespace korvane::bans {
namespace {

bool has_wildcard(std::string_view lowered) {
  return lowered.find_first_of("*?") != std::string_view::npos;
}

std::uint32_t ipv4_mask(unsigned prefix) {
  return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

std::array<std::uint8_t, 16> masked_ipv6(std::array<std::uint8_t, 16> bytes, unsigned prefix) {
  for (unsigned i = 0; i < bytes.size(); ++i) {
    const unsigned kept = prefix > i * 8 ? std::min(prefix - i * 8, 8U) : 0;
    bytes[i] &= static_cast<std::uint8_t>(0xFF00U >> kept);
  }
  return bytes;
}

// The level for `prefix`, added in prefix order when missing.
template <class Level>
Level& level_for(std::vector<Level>& levels, unsigned prefix) {
  auto at = std::ranges::lower_bound(levels, prefix, {}, &Level::prefix);
  if (at == levels.end() || at->prefix != prefix) at = levels.insert(at, Level{prefix, {}});
  return *at;
}

}  // namespace

bool ban_row_applies(const BanIndexRow& row, std::string_view user_name, std::string_view address,
                     std::int64_t now) {
  if (row.expires_at > 0 && row.expires_at < now) return false;
  return ban_address_matches(address, row.ip_address) || ban_glob_matches(user_name, row.username);
}

std::size_t BanIndex::Ipv6Hash::operator()(const std::array<std::uint8_t, 16>& bytes) const {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

BanIndex::BanIndex(std::vector<BanIndexRow> rows) : rows_(std::move(rows)) {
  for (std::uint32_t position = 0; position < rows_.size(); ++position) {
    const std::int64_t expiry = rows_[position].expires_at;
    if (expiry > 0 && (earliest_expiry_ == 0 || expiry < earliest_expiry_)) earliest_expiry_ = expiry;
    add_glob(rows_[position].username, position, literal_users_, user_globs_);
    add_address_pattern(rows_[position].ip_address, position);
  }
  literal_users_.seal();
  literal_addresses_.seal();
}

// Mirrors ban_glob_matches: "*" matches nothing, a pattern without wildcards only the text
// that lower-cases to the same bytes (the glob form is one-to-one), any other pattern goes to
// the list.
void BanIndex::add_glob(std::string_view pattern, std::uint32_t position, Literals& literals,
                        GlobList& globs) {
  if (pattern == kAnyPattern) return;
  std::string lowered = encoding::lowercase_full(pattern);
  if (has_wildcard(lowered)) {
    const std::string_view text = lowered;
    const std::string_view head = text.substr(0, text.find_first_of("*?"));
    globs.patterns.push_back({ban_glob_form(lowered),
                              GlobEnds(head, text.substr(text.find_last_of("*?") + 1)), position});
    globs.heads.add(head);
  } else {
    literals.add(std::move(lowered), position);
  }
}

// Mirrors ban_address_matches branch by branch.
void BanIndex::add_address_pattern(std::string_view pattern, std::uint32_t position) {
  if (normalize_ipv6_address_or_cidr(pattern)) {
    const auto parsed = parse_address_pattern(pattern);
    if (!parsed) return;
    if (parsed->network.family == IpAddress::Family::V4) {
      if (parsed->prefix <= 32) {
        add_ipv4_block(ipv4_number(parsed->network), parsed->prefix, position);
      }
    } else if (parsed->prefix <= 128) {
      add_ipv6_network(parsed->network.bytes, parsed->prefix, position);
    }
    return;
  }
  // A range answers for dotted-quad addresses; any other address falls through to the wildcard
  // match below, where the range text (digits, dots and '-') is a literal that no dotted quad
  // can equal.
  if (const auto range = parse_ipv4_range(pattern)) {
    std::uint64_t low = range->low;
    const std::uint64_t high = range->high;
    while (low <= high) {
      std::uint64_t size = low == 0 ? std::uint64_t{1} << 32 : low & (~low + 1);
      while (low + size - 1 > high) size >>= 1;
      unsigned prefix = 32;
      for (std::uint64_t s = size; s > 1; s >>= 1) --prefix;
      add_ipv4_block(static_cast<std::uint32_t>(low), prefix, position);
      low += size;
    }
  }
  add_glob(pattern, position, literal_addresses_, address_globs_);
}

void BanIndex::add_ipv4_block(std::uint32_t network, unsigned prefix, std::uint32_t position) {
  network &= ipv4_mask(prefix);
  level_for(ipv4_blocks_, prefix).networks[network].push_back(position);
  if (ipv4_sixteens_.empty()) ipv4_sixteens_.assign((1U << 16) / 64, 0);
  const std::uint32_t first = network >> 16;
  const std::uint32_t last = (network | ~ipv4_mask(prefix)) >> 16;
  for (std::uint32_t sixteen = first; sixteen <= last; ++sixteen) {
    ipv4_sixteens_[sixteen / 64] |= std::uint64_t{1} << (sixteen % 64);
  }
}

bool BanIndex::may_hold_ipv4(std::uint32_t number) const {
  const std::uint32_t sixteen = number >> 16;
  return !ipv4_sixteens_.empty() && (ipv4_sixteens_[sixteen / 64] >> (sixteen % 64) & 1U) != 0;
}


void BanIndex::add_ipv6_network(std::array<std::uint8_t, 16> network, unsigned prefix,
                                std::uint32_t position) {
  level_for(ipv6_networks_, prefix).networks[masked_ipv6(network, prefix)].push_back(position);
}

bool BanIndex::active(std::uint32_t position, std::int64_t now) const {
  const std::int64_t expires_at = rows_[position].expires_at;
  return !(expires_at > 0 && expires_at < now);
}

void BanIndex::take_first_active(const Positions& positions, std::int64_t now,
                                 std::optional<std::uint32_t>& best) const {
  for (const std::uint32_t position : positions) {
    if (best && position >= *best) return;
    if (active(position, now)) {
      best = position;
      return;
    }
  }
}

void BanIndex::take_first_glob(const GlobList& globs, std::string_view lowered, std::int64_t now,
                               std::optional<std::uint32_t>& best) const {
  if (!globs.heads.may_match(lowered)) return;
  const TextEnds text(lowered);
  std::optional<std::u32string> form;  // the text's glob form, made when first needed
  for (const GlobPattern& pattern : globs.patterns) {
    if (best && pattern.position >= *best) return;
    if (!pattern.ends.may_match(text) || !active(pattern.position, now)) continue;
    if (!form) form = ban_glob_form(text.text);
    if (ban_glob_form_matches(*form, pattern.form)) {
      best = pattern.position;
      return;
    }
  }
}

void BanIndex::match_address(std::string_view address, std::int64_t now,
                             std::optional<std::uint32_t>& best) const {
  if (const auto parsed = parse_ip_address(address)) {
    if (parsed->family == IpAddress::Family::V4) {
      const std::uint32_t number = ipv4_number(*parsed);
      if (may_hold_ipv4(number)) {
        for (const auto& level : ipv4_blocks_) {
          const auto found = level.networks.find(number & ipv4_mask(level.prefix));
          if (found != level.networks.end()) take_first_active(found->second, now, best);
        }
      }
    } else {
      for (const auto& level : ipv6_networks_) {
        const auto found = level.networks.find(masked_ipv6(parsed->bytes, level.prefix));
        if (found != level.networks.end()) take_first_active(found->second, now, best);
      }
    }
  }
  if (address == kAnyPattern) return;
  const std::string lowered = encoding::lowercase_full(address);
  if (const Positions* found = literal_addresses_.find(lowered)) {
    take_first_active(*found, now, best);
  }
  take_first_glob(address_globs_, lowered, now, best);
}

const BanIndexRow* BanIndex::first_match(std::string_view user_name, std::string_view address,
                                         std::int64_t now) const {
  std::optional<std::uint32_t> best;
  if (user_name != kAnyPattern) {
    const std::string lowered = encoding::lowercase_full(user_name);
    if (const Positions* found = literal_users_.find(lowered)) {
      take_first_active(*found, now, best);
    }
    take_first_glob(user_globs_, lowered, now, best);
  }
  match_address(address, now, best);
  return best ? &rows_[*best] : nullptr;
}

}  // namespace korvane::bans
