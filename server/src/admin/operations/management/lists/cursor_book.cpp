#include "admin/operations/management/lists/cursor_book.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "hex_text.hpp"
#include "storage/db/random_uuid.hpp"

namespace korvane::admin_management {
namespace {

constexpr std::string_view kPayloadPrefix = "v2|";
constexpr std::size_t kSignatureDigits = 64;

std::array<std::uint8_t, 16> draw_key() {
  std::array<std::uint8_t, 16> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    // Without a random source no cursor can be trusted: a key nobody can know is still drawn
    // from the id source, and issue() refuses when that fails too.
    if (auto id = db::random_uuid_v4()) key = *id;
  }
  return key;
}

CursorBook::Clock steady_or(CursorBook::Clock clock) {
  if (clock) return clock;
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace

std::size_t CursorBook::CursorIdHash::operator()(const CursorId& id) const noexcept {
  std::uint64_t head = 0;
  std::memcpy(&head, id.data(), sizeof head);
  std::uint64_t tail = 0;
  std::memcpy(&tail, id.data() + sizeof head, sizeof tail);
  return static_cast<std::size_t>(head ^ (tail * 0x9E3779B97F4A7C15ULL));
}

CursorBook::CursorBook(Clock clock) : key_(draw_key()), clock_(steady_or(std::move(clock))) {}

CursorBook::CursorBook(std::array<std::uint8_t, 16> key, Clock clock) : key_(key), clock_(steady_or(std::move(clock))) {}

std::string CursorBook::signature(std::string_view payload) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
           reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest, &length) == nullptr) {
    return {};
  }
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(digest, length));
}

void CursorBook::remember_expired(State& state, const CursorId& id) {
  if (state.expired.insert(id).second) state.expired_order.push_back(id);
  while (state.expired_order.size() > kCursorBookCapacity) {
    state.expired.erase(state.expired_order.front());
    state.expired_order.pop_front();
  }
}

void CursorBook::prune(State& state, std::chrono::steady_clock::time_point now) {
  if (state.active.empty()) {
    state.issue_order.clear();
    return;
  }
  while (!state.issue_order.empty()) {
    const CursorId oldest = state.issue_order.front();
    const auto found = state.active.find(oldest);
    if (found == state.active.end()) {
      state.issue_order.pop_front();
      continue;
    }
    if (std::chrono::duration_cast<std::chrono::seconds>(now - found->second.created) < kCursorLifetime) return;
    state.issue_order.pop_front();
    state.active.erase(found);
    remember_expired(state, oldest);
  }
}

std::optional<std::string> CursorBook::issue(const CursorEntry& entry) {
  const auto id = db::random_uuid_v4();
  if (!id) return std::nullopt;
  const std::string payload = std::string(kPayloadPrefix) + admin::format_uuid(admin::Uuid{*id});
  const auto now = clock_();
  const auto stored = state_.with([&](State& state) {
    prune(state, now);
    state.active.insert_or_assign(*id, Active{entry, now});
    state.issue_order.push_back(*id);
    while (state.issue_order.size() > kCursorBookCapacity) {
      const CursorId oldest = state.issue_order.front();
      state.issue_order.pop_front();
      state.active.erase(oldest);
      remember_expired(state, oldest);
    }
  });
  if (!stored) return std::nullopt;
  std::string signed_part = signature(payload);
  if (signed_part.size() != kSignatureDigits) return std::nullopt;
  return payload + "." + signed_part;
}

std::expected<CursorEntry, CursorRefusal> CursorBook::find(std::string_view token) {
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return std::unexpected(CursorRefusal::Invalid);
  const std::string_view payload = token.substr(0, dot);
  const std::string_view presented = token.substr(dot + 1);
  const std::string expected = signature(payload);
  if (expected.size() != kSignatureDigits || presented.size() != expected.size() ||
      CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) != 0) {
    return std::unexpected(CursorRefusal::Invalid);
  }
  if (!payload.starts_with(kPayloadPrefix)) return std::unexpected(CursorRefusal::Invalid);
  const auto id = admin::parse_uuid(payload.substr(kPayloadPrefix.size()));
  if (!id) return std::unexpected(CursorRefusal::Invalid);
  const auto now = clock_();
  const auto found = state_.with([&](State& state) -> std::expected<CursorEntry, CursorRefusal> {
    prune(state, now);
    const auto active = state.active.find(id->bytes);
    if (active != state.active.end()) return active->second.entry;
    if (state.expired.contains(id->bytes)) return std::unexpected(CursorRefusal::Expired);
    return std::unexpected(CursorRefusal::Invalid);
  });
  if (!found) return std::unexpected(CursorRefusal::Unavailable);
  return *found;
}

void CursorBook::poison_for_test() {
  try {
    (void)state_.with([](State&) { throw std::runtime_error("poisoned for a test"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace korvane::admin_management
