#include "state/channels/membership/anonymous_aliases.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include <openssl/rand.h>

#include "state/channels/store/channel_diagnostics.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "name_key.hpp"

namespace korvane::channel_membership {
namespace {

// A start from 0 to 9998: 64 random bits modulo 9999, so that every start is as likely as any
// other (16 bits would favour the lower 5542 starts by a sixth). Should the system's source
// fail, a generator seeded once per thread still gives a different start on every call.
std::uint16_t random_start() {
  std::uint64_t value = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    thread_local std::mt19937_64 fallback{std::random_device{}()};
    value = fallback();
  }
  return static_cast<std::uint16_t>(value % kMaxAnonymousNumber);
}

void free_session_number(ChannelRecord& channel, const SessionHandle& session) {
  const auto found = channel.session_aliases.find(session);
  if (found == channel.session_aliases.end()) return;
  const std::uint16_t number = found->second;
  channel.session_aliases.erase(found);
  for (const auto& [other, held] : channel.session_aliases) {
    if (held == number) return;
  }
  channel.anonymous_numbers.erase(number);
}

bool is_member_session(const ChannelRecord& channel, const SessionHandle& session) {
  for (const auto& member : channel.members) {
    if (member.session == session) return true;
  }
  return false;
}

void report_exhausted() { channel::write_channel_diagnostic("KORVANE_ANONYMOUS_CHANNEL_DEGRADED numbers-exhausted"); }

}  // namespace

std::string anonymous_alias(std::uint16_t number, std::string_view label) {
  return "[" + std::to_string(number) + "]" + std::string(label);
}

std::optional<std::uint16_t> allocate_anonymous_number(AnonymousNumberSet& used) {
  if (used.size() >= kMaxAnonymousNumber) return std::nullopt;
  return allocate_anonymous_number_from(used, random_start());
}

std::optional<std::uint16_t> allocate_anonymous_number_from(AnonymousNumberSet& used, std::uint16_t start) {
  if (used.size() >= kMaxAnonymousNumber) return std::nullopt;
  auto number = static_cast<std::uint16_t>(start % kMaxAnonymousNumber + 1);
  for (std::uint16_t tried = 0; tried < kMaxAnonymousNumber; ++tried) {
    if (used.insert(number).second) return number;
    number = number == kMaxAnonymousNumber ? 1 : static_cast<std::uint16_t>(number + 1);
  }
  return std::nullopt;
}

void assign_member_number(ChannelRecord& channel, const SessionHandle& session, std::string_view nick) {
  if (!channel.anonymous) return;
  prune_anonymous_numbers(channel);
  free_session_number(channel, session);
  for (const auto& member : channel.members) {
    if (member.session == session || !names_equal_folded(member.nickname, nick)) continue;
    const auto held = channel.session_aliases.find(member.session);
    if (held == channel.session_aliases.end()) continue;
    channel.session_aliases.emplace(session, held->second);
    return;
  }
  const auto number = allocate_anonymous_number(channel.anonymous_numbers);
  if (!number) {
    report_exhausted();
    return;
  }
  channel.session_aliases.emplace(session, *number);
}

void release_member_number(ChannelRecord& channel, const SessionHandle& session) {
  free_session_number(channel, session);
}

void prune_anonymous_numbers(ChannelRecord& channel) {
  if (channel.session_aliases.empty()) return;
  std::vector<SessionHandle> gone;
  for (const auto& [session, number] : channel.session_aliases) {
    if (!is_member_session(channel, session)) gone.push_back(session);
  }
  for (const auto& session : gone) free_session_number(channel, session);
}

std::string member_display_nick(const ChannelRecord& channel, const ChannelMember& member,
                                bool anonymous_leech_identity) {
  if (!channel.anonymous || (anonymous_leech_identity && member.level == 0)) return member.nickname;
  const auto found = channel.session_aliases.find(member.session);
  if (found == channel.session_aliases.end()) return member.nickname;
  return anonymous_alias(found->second, channel.anonymous_label);
}

std::string assign_anonymous_number(ChannelRecord& channel, std::string_view nick, std::uint64_t level,
                                    bool anonymous_leech_identity) {
  if (!channel.anonymous || (anonymous_leech_identity && level == 0)) return std::string(nick);
  std::string folded = encoding::lowercase_chars(nick);
  if (const auto found = channel.name_aliases.find(folded); found != channel.name_aliases.end()) {
    return anonymous_alias(found->second, channel.anonymous_label);
  }
  prune_anonymous_numbers(channel);
  const auto number = allocate_anonymous_number(channel.anonymous_numbers);
  if (!number) {
    report_exhausted();
    return std::string(nick);
  }
  channel.name_aliases.emplace(std::move(folded), *number);
  return anonymous_alias(*number, channel.anonymous_label);
}

std::string channel_display_name(const ChannelRecord& channel, std::string_view name,
                                 std::string_view fallback, bool anonymous_leech_identity) {
  if (!channel.anonymous) return std::string(name);
  for (const auto& member : channel.members) {
    if (names_equal_folded(member.nickname, name)) {
      return member_display_nick(channel, member, anonymous_leech_identity);
    }
  }
  if (const auto found = channel.name_aliases.find(encoding::lowercase_chars(name));
      found != channel.name_aliases.end()) {
    return anonymous_alias(found->second, channel.anonymous_label);
  }
  return std::string(fallback);
}

}  // namespace korvane::channel_membership
