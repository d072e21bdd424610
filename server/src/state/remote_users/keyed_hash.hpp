#pragma once
// A string hash keyed with a random secret per table (SipHash-1-3), for the directory's tables
// keyed by names that remote peers choose: without the key nobody can pick names that all land
// in one bucket. Copies share the key (and so hash alike). Hashing only reads the key, so any
// thread may hash.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::remote_user_directory {

class KeyedStringHash {
 public:
  // A hash with a fresh random key. Should OpenSSL refuse the random key, the hash falls back to
  // the standard library's (the table still works, only without the key).
  KeyedStringHash();
  // A hash with the key given (tests compare it with other SipHash-1-3 implementations).
  explicit KeyedStringHash(const std::array<unsigned char, 16>& key);

  std::size_t operator()(std::string_view text) const;
  std::size_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }

  // Whether the keyed MAC is in use.
  bool keyed() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace korvane::remote_user_directory
