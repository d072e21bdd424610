#include "state/remote_users/keyed_hash.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

namespace korvane::remote_user_directory {

namespace {

struct MacDeleter {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct ContextDeleter {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

}  // namespace

struct KeyedStringHash::State {
  std::unique_ptr<EVP_MAC_CTX, ContextDeleter> context;
  std::array<unsigned char, 16> key{};
  ~State() { OPENSSL_cleanse(key.data(), key.size()); }
};

KeyedStringHash::KeyedStringHash() {
  std::unique_ptr<EVP_MAC, MacDeleter> mac{EVP_MAC_fetch(nullptr, "SIPHASH", nullptr)};
  if (!mac) return;
  auto state = std::make_shared<State>();
  state->context.reset(EVP_MAC_CTX_new(mac.get()));
  if (!state->context || RAND_bytes(state->key.data(), static_cast<int>(state->key.size())) != 1) return;
  std::size_t size = 8;
  unsigned int compression_rounds = 1;
  unsigned int finalization_rounds = 3;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(state->context.get(), state->key.data(), state->key.size(), params) != 1) return;
  state_ = std::move(state);
}

std::size_t KeyedStringHash::operator()(std::string_view text) const {
  if (!state_) return std::hash<std::string_view>{}(text);
  // Keying again resets the context, with the rounds and size set at construction.
  EVP_MAC_CTX* context = state_->context.get();
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  if (EVP_MAC_init(context, state_->key.data(), state_->key.size(), nullptr) != 1 ||
      EVP_MAC_update(context, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
      EVP_MAC_final(context, out.data(), &written, out.size()) != 1 || written != out.size()) {
    // Another hash for this one text would misplace it in its table, so the operation fails
    // instead (inside the directory lock, which it poisons).
    throw std::bad_alloc();
  }
  std::uint64_t value = 0;
  std::memcpy(&value, out.data(), out.size());
  return static_cast<std::size_t>(value);
}

}  // namespace korvane::remote_user_directory
