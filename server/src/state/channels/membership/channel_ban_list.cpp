#include "state/channels/membership/channel_ban_list.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "ascii_case.hpp"

namespace korvane::channel_membership {
namespace {

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = encoding::ascii_lower(c);
  return out;
}

// "a.b.c.d" in dotted decimal without leading zeros, written into the caller's buffer (at most
// 15 bytes).
std::string_view write_dotted_quad(std::uint32_t address, std::array<char, 16>& buffer) {
  char* out = buffer.data();
  char* const end = buffer.data() + buffer.size();
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) *out++ = '.';
    out = std::to_chars(out, end, (address >> shift) & 0xffU).ptr;
  }
  return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

template <class Set, class Patterns>
void add_side(std::string_view side, Set& exact, Patterns& patterns) {
  if (side == "*") return;
  std::string text = folded(side);
  if (text.find_first_of("*?") == std::string::npos) {
    exact.insert(std::move(text));
  } else {
    patterns.add(std::move(text));
  }
}

}  // namespace

// A '*' only remembers where it stood, so a mismatch goes back to the last star alone and the
// match stays linear in practice, never recursive.
bool ban_pattern_matches(std::string_view pattern, std::string_view text) {
  const auto lower = encoding::ascii_lower;
  std::size_t p = 0;
  std::size_t t = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(text[t]))) {
      ++p;
      ++t;
    } else if (star) {
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void ChannelBanList::WildcardPatterns::add(std::string pattern) {
  if (by_head.empty()) by_head = decltype(by_head)(0, SeededStringHash{random_hash_seed()});
  std::string head = pattern.substr(0, pattern.find_first_of("*?"));
  const auto length = std::ranges::lower_bound(head_lengths, head.size());
  if (length == head_lengths.end() || *length != head.size()) head_lengths.insert(length, head.size());
  by_head[std::move(head)].push_back(std::move(pattern));
}

bool ChannelBanList::WildcardPatterns::any_matches(std::string_view text) const {
  for (const std::size_t length : head_lengths) {
    if (length > text.size()) break;
    const auto found = by_head.find(text.substr(0, length));
    if (found == by_head.end()) continue;
    for (const std::string& pattern : found->second) {
      if (ban_pattern_matches(pattern, text)) return true;
    }
  }
  return false;
}

ChannelBanList::ChannelBanList(std::vector<std::string> entries) : entries_(std::move(entries)) {
  if (entries_.empty()) return;
  exact_nicks_ = FoldedTextSet(0, SeededStringHash{random_hash_seed()});
  exact_hosts_ = FoldedTextSet(0, SeededStringHash{random_hash_seed()});
  for (const std::string_view mask : entries_) {
    // "nick!host" split at the first '!'; without one, a nick pattern at any host.
    const std::size_t bang = mask.find('!');
    add_side(mask.substr(0, bang), exact_nicks_, nick_patterns_);
    add_side(bang == std::string_view::npos ? std::string_view("*") : mask.substr(bang + 1), exact_hosts_,
             host_patterns_);
  }
}

bool ChannelBanList::bans_user(std::string_view nick, std::optional<std::uint32_t> address) const {
  if (entries_.empty()) return false;
  // The patterns are folded already; the nick is folded once here, for the lookup and the walk.
  const std::string nick_key = folded(nick);
  if (exact_nicks_.contains(std::string_view(nick_key))) return true;
  if (nick_patterns_.any_matches(nick_key)) return true;
  if (!address || (exact_hosts_.empty() && host_patterns_.empty())) return false;
  std::array<char, 16> buffer{};
  const std::string_view host = write_dotted_quad(*address, buffer);
  return exact_hosts_.contains(host) || host_patterns_.any_matches(host);
}

}  // namespace korvane::channel_membership
