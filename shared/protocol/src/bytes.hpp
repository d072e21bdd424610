#pragma once
// Bytes: an immutable, reference-counted slice of a byte buffer. Cloning shares the bytes, so
// one frame can go to many recipients and a decoder can hand out payloads and argument fields
// as slices of its receive buffer without copying. Safe to pass between threads.
//
// A slice keeps its whole buffer alive: a value kept beyond the message it came from (a share
// entry, a user name) is made with copy_of, so that it does not pin a session's receive buffer.
// Every Bytes views heap memory that this process allocated, never read-only data; that is what
// lets SecretBytes::take_from wipe a password where it was received.

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::protocol {

class Bytes {
 public:
  Bytes() = default;

  // Takes ownership of the string's bytes (no copy of the characters).
  static Bytes from_string(std::string&& text) {
    auto owner = std::make_shared<const std::string>(std::move(text));
    const std::string& held = *owner;
    return Bytes(std::shared_ptr<const void>(owner, held.data()), held.data(), held.size());
  }

  // A copy in a buffer of its own: one allocation, none for an empty text.
  static Bytes copy_of(std::string_view text) { return joined({text}); }

  // The parts one after another, copied into one buffer of the exact size.
  static Bytes joined(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const auto part : parts) size += part.size();
    if (size == 0) return Bytes();
    auto buffer = std::make_shared_for_overwrite<char[]>(size);
    char* out = buffer.get();
    for (const auto part : parts) {
      if (!part.empty()) std::memcpy(out, part.data(), part.size());
      out += part.size();
    }
    const char* data = buffer.get();
    return Bytes(std::move(buffer), data, size);
  }

  // A slice of memory kept alive by `owner`; used by readers that manage their own buffers.
  Bytes(std::shared_ptr<const void> owner, const char* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  std::string to_string() const { return std::string(view()); }
  unsigned char operator[](std::size_t i) const { return static_cast<unsigned char>(data_[i]); }

  // Bytes [pos, pos + len) of this slice, clamped to its end; shares the buffer.
  Bytes slice(std::size_t pos, std::size_t len = std::string_view::npos) const {
    if (pos > size_) pos = size_;
    if (len > size_ - pos) len = size_ - pos;
    return Bytes(owner_, data_ + pos, len);
  }

  // The slice that `part` (a view into this slice) covers; shares the buffer.
  Bytes slice_of(std::string_view part) const {
    return slice(static_cast<std::size_t>(part.data() - data_), part.size());
  }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }
  friend bool operator==(const Bytes& a, std::string_view b) { return a.view() == b; }

 private:
  std::shared_ptr<const void> owner_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace korvane::protocol
