// The wire hot path, per message: a 9-field frame built with fields_frame, an add-share (100)
// decode, and a search-result (201) frame written with the argument writers into a FrameBuilder;
// each beside a memcpy of the same bytes. The counter allocs/msg counts calls of the global
// operator new per message (this program replaces it with a counting one).

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "arguments.hpp"
#include "frame.hpp"
#include "messages/message_encoding.hpp"
#include "messages/share.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

void* counted(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace protocol = korvane::protocol;
using protocol::Field;

constexpr std::size_t kMaxPayload = 65535;

// Allocations per iteration between the start and the end of the timed loop.
class AllocationCounter {
 public:
  AllocationCounter() : start_(g_allocations.load()) {}
  void report(benchmark::State& state) const {
    const auto made = g_allocations.load() - start_;
    state.counters["allocs/msg"] =
        static_cast<double>(made) / static_cast<double>(state.iterations());
  }

 private:
  std::uint64_t start_;
};

protocol::Bytes nine_field_frame() {
  return protocol::fields_frame(
             protocol::kWhoisResponseType,
             {Field::text("somebody"), Field::quoted("User"), Field::number(5400),
              Field::quoted("#chat #music"), Field::quoted("Active"), Field::number(1234),
              Field::number(3), Field::number(1), Field::quoted("korvane client 1.0")},
             kMaxPayload)
      .value();
}

void BM_NineFieldFrame(benchmark::State& state) {
  const AllocationCounter counter;
  for (auto _ : state) {
    auto frame = nine_field_frame();
    benchmark::DoNotOptimize(frame.data());
  }
  counter.report(state);
}

// 100 with a path of 40 bytes: the path and its UTF-8 text are the record's own.
const protocol::WireMessage& add_share_message() {
  static const protocol::WireMessage message{
      protocol::kAddShareType,
      protocol::Bytes::copy_of("\"C:\\Music\\Some Artist - Some Title (Live).mp3\" "
                               "0123456789abcdef0123456789abcdef 4194304 128 44100 240")};
  return message;
}

void BM_AddShareDecode(benchmark::State& state) {
  const protocol::WireMessage& message = add_share_message();
  const AllocationCounter counter;
  for (auto _ : state) {
    auto decoded = protocol::decode_share_message(message);
    if (!decoded.ok()) std::abort();
    benchmark::DoNotOptimize(decoded);
  }
  counter.report(state);
}

// The 201 line: quoted file name, checksum, size, bitrate, frequency, duration, holder's name,
// address and link speed.
protocol::Bytes search_result_frame() {
  constexpr std::string_view file_name = "C:\\Music\\Some Artist - Some Title (Live).mp3";
  constexpr std::string_view checksum = "0123456789abcdef0123456789abcdef";
  constexpr std::string_view holder = "somebody";
  // The texts, their quotes and separators, and room for the seven numbers.
  protocol::FrameBuilder frame(file_name.size() + checksum.size() + holder.size() + 80);
  protocol::push_quoted_argument(frame, file_name);
  protocol::push_argument(frame, checksum);
  protocol::push_decimal_argument(frame, 4194304);
  protocol::push_decimal_argument(frame, 128);
  protocol::push_decimal_argument(frame, 44100);
  protocol::push_decimal_argument(frame, 240);
  protocol::push_argument(frame, holder);
  protocol::push_decimal_argument(frame, 16777343);
  protocol::push_decimal_argument(frame, 8);
  return std::move(frame).finish_frame(protocol::kSearchResultType, kMaxPayload).value();
}

void BM_SearchResultEncode(benchmark::State& state) {
  const AllocationCounter counter;
  for (auto _ : state) {
    auto frame = search_result_frame();
    benchmark::DoNotOptimize(frame.data());
  }
  counter.report(state);
}

// A plain copy of `bytes` into a buffer made once.
void copy_beside(benchmark::State& state, std::string_view bytes) {
  std::vector<char> target(bytes.size());
  const AllocationCounter counter;
  for (auto _ : state) {
    std::memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  counter.report(state);
  state.SetLabel(std::to_string(bytes.size()) + " bytes");
}

void BM_NineFieldFrameMemcpy(benchmark::State& state) {
  copy_beside(state, nine_field_frame().view());
}
void BM_AddShareDecodeMemcpy(benchmark::State& state) {
  copy_beside(state, add_share_message().payload.view());
}
void BM_SearchResultEncodeMemcpy(benchmark::State& state) {
  copy_beside(state, search_result_frame().view());
}

BENCHMARK(BM_NineFieldFrame);
BENCHMARK(BM_NineFieldFrameMemcpy);
BENCHMARK(BM_AddShareDecode);
BENCHMARK(BM_AddShareDecodeMemcpy);
BENCHMARK(BM_SearchResultEncode);
BENCHMARK(BM_SearchResultEncodeMemcpy);

}  // namespace

BENCHMARK_MAIN();
