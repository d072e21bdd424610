#include "state/channels/membership/registry/channel_registry.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <utility>

#include <openssl/rand.h>

namespace korvane::channel_membership {
namespace {

// A 64-bit finaliser (splitmix64), so that a seed changes every bucket choice.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

}  // namespace

std::string_view channel_membership_error_text(ChannelMembershipError error) {
  switch (error) {
    case ChannelMembershipError::InvalidChannel: return "invalid channel";
    case ChannelMembershipError::DynamicCreateDenied: return "channel creation is disabled";
    case ChannelMembershipError::TooManyChannels: return "too many channels";
    case ChannelMembershipError::ChannelFull: return "channel is full";
    case ChannelMembershipError::PermissionDenied: return "channel permission denied";
    case ChannelMembershipError::StaleSession: return "session generation is no longer active";
    case ChannelMembershipError::Encoding: return "channel frame encoding failed";
    case ChannelMembershipError::LockPoisoned: return "channel membership lock is poisoned";
    case ChannelMembershipError::Storage: break;
  }
  return "channel storage failed";
}

std::string_view channel_membership_error_name(ChannelMembershipError error) {
  switch (error) {
    case ChannelMembershipError::InvalidChannel: return "InvalidChannel";
    case ChannelMembershipError::DynamicCreateDenied: return "DynamicCreateDenied";
    case ChannelMembershipError::TooManyChannels: return "TooManyChannels";
    case ChannelMembershipError::ChannelFull: return "ChannelFull";
    case ChannelMembershipError::PermissionDenied: return "PermissionDenied";
    case ChannelMembershipError::StaleSession: return "StaleSession";
    case ChannelMembershipError::Encoding: return "Encoding";
    case ChannelMembershipError::LockPoisoned: return "LockPoisoned";
    case ChannelMembershipError::Storage: break;
  }
  return "Storage";
}

namespace {

// A call to the random source costs microseconds whatever its size, and every login makes a
// container (its channel index entry), so each thread draws a batch of seeds at once and hands
// them out in turn.
constexpr std::size_t kSeedsPerDraw = 32;

struct SeedBatch {
  std::array<std::uint64_t, kSeedsPerDraw> seeds{};
  std::size_t next = kSeedsPerDraw;
};

thread_local SeedBatch t_seeds;

}  // namespace

std::uint64_t random_hash_seed() {
  SeedBatch& batch = t_seeds;
  if (batch.next == kSeedsPerDraw) {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(batch.seeds.data()),
                   static_cast<int>(batch.seeds.size() * sizeof(std::uint64_t))) != 1) {
      // No random source: the clock still keeps seeds apart between processes.
      return mix(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    }
    batch.next = 0;
  }
  return std::exchange(batch.seeds[batch.next++], 0);
}

std::size_t SeededStringHash::operator()(std::string_view text) const noexcept {
  return static_cast<std::size_t>(mix(std::hash<std::string_view>{}(text) ^ seed));
}

std::size_t SeededSessionHash::operator()(const SessionHandle& handle) const noexcept {
  return static_cast<std::size_t>(
      mix(mix(handle.id.high() ^ seed) ^ mix(handle.id.low()) ^ handle.generation));
}

std::size_t SeededNumberHash::operator()(std::uint16_t number) const noexcept {
  return static_cast<std::size_t>(mix(number ^ seed));
}

ChannelKeySet new_channel_key_set() { return ChannelKeySet(0, SeededStringHash{random_hash_seed()}); }
AnonymousNumberSet new_anonymous_number_set() {
  return AnonymousNumberSet(0, SeededNumberHash{random_hash_seed()});
}
SessionAliasMap new_session_alias_map() { return SessionAliasMap(0, SeededSessionHash{random_hash_seed()}); }
NameAliasMap new_name_alias_map() { return NameAliasMap(0, SeededStringHash{random_hash_seed()}); }

ChannelRegistryState new_channel_registry_state() {
  ChannelRegistryState state;
  state.session_channels = SessionChannelIndex(0, SeededSessionHash{random_hash_seed()});
  return state;
}

ChannelRegistry new_channel_registry(std::uint64_t payload_limit, protocol_text::ProtocolLocale locale) {
  ChannelRegistry registry;
  registry.channel_log_enabled = std::make_shared<std::atomic<bool>>(false);
  registry.state = std::make_shared<rt::Mutex<ChannelRegistryState>>(new_channel_registry_state());
  registry.anonymous_leech_identity = std::make_shared<std::atomic<bool>>(true);
  registry.payload_limit = payload_limit;
  registry.protocol_locale = locale;
  return registry;
}

void log_channel_event_now(const ChannelRegistry& registry, std::string_view channel,
                           std::string_view speaker, ChannelLogEventKind kind, std::string_view text) {
  if (!registry.channel_log || !*registry.channel_log) return;
  if (!registry.channel_log_enabled || !registry.channel_log_enabled->load()) return;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  ChannelLogEvent event{channel, speaker, kind, text, {}, registry.protocol_locale};
  if (localtime_r(&now, &event.local_time) == nullptr) gmtime_r(&now, &event.local_time);
  (*registry.channel_log)(event);
}

}  // namespace korvane::channel_membership
