// A first-in, first-out queue on one ring buffer that holds no memory while it is empty: the
// buffer is taken on the first push, doubles when full and is given back when the last value
// is taken out. For the many small queues of a server where most sit empty most of the time
// (a session's queues between its commands), where a std::deque keeps a block of about half a
// kibibyte even when empty. Not thread-safe; the owner locks.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvane::rt {

template <class T>
class RingQueue {
  static_assert(std::is_nothrow_move_constructible_v<T>, "values move into a larger buffer without a way back");

 public:
  RingQueue() noexcept = default;
  RingQueue(RingQueue&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        head_(std::exchange(other.head_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  RingQueue& operator=(RingQueue&& other) noexcept {
    RingQueue gone{std::move(*this)};
    swap(other);
    return *this;
  }
  RingQueue(const RingQueue&) = delete;
  RingQueue& operator=(const RingQueue&) = delete;
  ~RingQueue() { clear(); }

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  T& front() noexcept { return slots_[head_]; }
  const T& front() const noexcept { return slots_[head_]; }
  T& back() noexcept { return slots_[index(size_ - 1)]; }
  T& operator[](std::size_t i) noexcept { return slots_[index(i)]; }
  const T& operator[](std::size_t i) const noexcept { return slots_[index(i)]; }

  void push_back(T value) { emplace_back(std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) grow();
    T* slot = slots_ + index(size_);
    std::construct_at(slot, std::forward<Args>(args)...);
    ++size_;
    return *slot;
  }

  void pop_front() noexcept {
    std::destroy_at(slots_ + head_);
    head_ = (head_ + 1) & (capacity_ - 1);
    if (--size_ == 0) release();
  }

  void clear() noexcept {
    while (size_ != 0) {
      std::destroy_at(slots_ + head_);
      head_ = (head_ + 1) & (capacity_ - 1);
      --size_;
    }
    release();
  }

  void swap(RingQueue& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

 private:
  static constexpr std::size_t kFirstCapacity = 4;

  std::size_t index(std::size_t i) const noexcept { return (head_ + i) & (capacity_ - 1); }

  void grow() {
    const std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
    T* slots = std::allocator<T>{}.allocate(capacity);
    for (std::size_t i = 0; i < size_; ++i) {
      T* from = slots_ + index(i);
      std::construct_at(slots + i, std::move(*from));
      std::destroy_at(from);
    }
    if (slots_ != nullptr) std::allocator<T>{}.deallocate(slots_, capacity_);
    slots_ = slots;
    capacity_ = capacity;
    head_ = 0;
  }

  void release() noexcept {
    if (slots_ != nullptr) std::allocator<T>{}.deallocate(slots_, capacity_);
    slots_ = nullptr;
    capacity_ = 0;
    head_ = 0;
  }

  T* slots_ = nullptr;
  std::size_t capacity_ = 0;  // zero or a power of two
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace korvane::rt
