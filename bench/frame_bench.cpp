// Frame decoding throughput: a buffer of many frames pushed into a FrameDecoder at once and
// taken off again, for small (32-byte) and page-sized (4 KiB) payloads, each beside a plain
// memcpy of the same bytes. Items/s counts frames; bytes/s counts frame bytes.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "frame.hpp"

namespace {

using korvane::protocol::Bytes;
using korvane::protocol::WireMessage;

// Roughly 128 KiB of frames per iteration, whatever the payload size.
constexpr std::size_t kBatchBytes = 128 * 1024;

std::size_t frames_per_batch(std::size_t payload) {
  return kBatchBytes / (payload + korvane::protocol::kFrameHeaderSize);
}

std::string frame_batch(std::size_t payload, std::size_t count) {
  std::string batch;
  const std::string body(payload, 'r');
  for (std::size_t i = 0; i < count; ++i) {
    const WireMessage message{.type = static_cast<std::uint16_t>(201 + i % 2),
                              .payload = Bytes::copy_of(body)};
    const auto frame = korvane::protocol::encode_frame(message, 65535);
    if (!frame) std::abort();
    batch.append(frame->view());
  }
  return batch;
}

void report(benchmark::State& state, std::size_t frames, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_DecodeFrames(benchmark::State& state) {
  const auto payload = static_cast<std::size_t>(state.range(0));
  const std::size_t count = frames_per_batch(payload);
  const std::string batch = frame_batch(payload, count);
  auto decoder = korvane::protocol::new_frame_decoder(65535, batch.size() + 65539);
  if (!decoder) std::abort();
  for (auto _ : state) {
    if (!korvane::protocol::push_frame_bytes(*decoder, batch)) std::abort();
    std::size_t decoded = 0;
    while (true) {
      auto message = korvane::protocol::decode_frame(*decoder);
      if (!message) std::abort();
      if (!*message) break;
      benchmark::DoNotOptimize((*message)->payload.data());
      ++decoded;
    }
    if (decoded != count) std::abort();
  }
  report(state, count, batch.size());
}

void BM_MemcpyFrames(benchmark::State& state) {
  const auto payload = static_cast<std::size_t>(state.range(0));
  const std::size_t count = frames_per_batch(payload);
  const std::string batch = frame_batch(payload, count);
  std::vector<char> target(batch.size());
  for (auto _ : state) {
    std::memcpy(target.data(), batch.data(), batch.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  report(state, count, batch.size());
}

BENCHMARK(BM_DecodeFrames)->Arg(32)->Arg(4096);
BENCHMARK(BM_MemcpyFrames)->Arg(32)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
