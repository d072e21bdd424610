// The wire hot path, per message: a 9-field frame built with fields_frame, an add-share (100)
// decode, and a search-result (201) frame written with the argument writers into a FrameBuilder;
// each beside a memcpy of the same bytes. Link frames: a mixed corpus of user records (8012),
// broadcast envelopes around them (8003) and compressed containers (8016) read and decoded as a
// link reads them, against the client's decoders over the same frames in the same run: its
// frame decoder, and its container decoder (9230) for each container, whose inner frames it
// reads in its own byte order. The counter allocs/msg counts calls of the global operator new
// per message (this program replaces it with a counting one).

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>

#include "arguments.hpp"
#include "frame.hpp"
#include "messages/message_encoding.hpp"
#include "messages/links/link_envelope.hpp"
#include "messages/shares/share.hpp"
#include "links/transport/compressed_link_frames.hpp"
#include "links/transport/link_user_records.hpp"
#include "protocol/ncp_compression/container_expansion.hpp"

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

// The corpus: each third frame a user record, an envelope around one, a container of five. The
// client's twin holds the same frames, its containers (9230) the same five records with the
// client's little-endian header words, packed at the same level.
constexpr std::string_view kUserRecord =
    "alice cred \"client 1.0\" 1 16777343 6699 10 20 1 2 -1 3 6 4 42 3 9 150 korvane-ext1 3 2001:db8::1";

std::string packed_records(bool big_endian) {
  std::string inner;
  const auto word = [&](std::uint16_t value) {
    const char high = static_cast<char>(value >> 8);
    const char low = static_cast<char>(value & 0xFF);
    inner.push_back(big_endian ? high : low);
    inner.push_back(big_endian ? low : high);
  };
  for (int i = 0; i < 5; ++i) {
    word(static_cast<std::uint16_t>(kUserRecord.size()));
    word(8012);
    inner.append(kUserRecord);
  }
  uLongf size = compressBound(static_cast<uLong>(inner.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(inner.data()),
            static_cast<uLong>(inner.size()), 9);
  packed.resize(size);
  return packed;
}

struct LinkCorpus {
  std::string link;
  std::string client;
};

LinkCorpus link_corpus() {
  const std::string envelope = "8012 42 " + std::string(kUserRecord);
  const std::string link_packed = packed_records(true);
  const std::string client_packed = packed_records(false);
  LinkCorpus corpus;
  for (int i = 0; i < 100; ++i) {
    for (std::string* bytes : {&corpus.link, &corpus.client}) {
      bytes->append(protocol::encode_frame_bytes(8012, kUserRecord, kMaxPayload)->view());
      bytes->append(protocol::encode_frame_bytes(protocol::kLinkRoutedType, envelope, kMaxPayload)->view());
    }
    corpus.link.append(protocol::encode_frame_bytes(8016, link_packed, kMaxPayload)->view());
    corpus.client.append(
        protocol::encode_frame_bytes(protocol::kNcpCompressedRunType, client_packed, kMaxPayload)->view());
  }
  return corpus;
}

namespace link = korvane::server_link_transport;

// Every frame of the bytes, each handed to `each`; the number of frames.
template <class Each>
std::size_t read_frames(std::string_view bytes, Each&& each) {
  auto decoder = protocol::new_frame_decoder(kMaxPayload, std::max(bytes.size(), kMaxPayload) + 8).value();
  if (!protocol::push_frame_bytes(decoder, bytes)) std::abort();
  std::size_t frames = 0;
  while (auto message = protocol::decode_frame(decoder).value()) {
    each(*message);
    ++frames;
  }
  return frames;
}

// A link frame as the frame loop takes it: the envelope read, a container unpacked; with
// `records` each user record decoded as well.
void decode_link_frame(const protocol::WireMessage& message, link::CompressedLinkFrameReader& reader, bool records) {
  const auto record = [records](const protocol::WireMessage& m) {
    if (!records) {
      benchmark::DoNotOptimize(m.payload.data());
      return;
    }
    auto decoded = link::decode_user_record(m, link::kLinkTextCp932, link::LinkDialect::Korvane);
    if (!decoded) std::abort();
    benchmark::DoNotOptimize(decoded);
  };
  if (message.type == protocol::kLinkRoutedType) {
    auto routed = protocol::decode_link_routed_message(message, kMaxPayload);
    if (!routed.ok()) std::abort();
    record(protocol::WireMessage{routed->inner_type, routed->inner_payload});
  } else if (message.type == 8016) {
    auto frames = reader.decode(message.payload.view(), kMaxPayload);
    if (!frames) std::abort();
    for (const auto& inner : *frames) record(inner);
  } else {
    record(message);
  }
}

// A client frame as the client session takes it: a container expanded, each frame handed on.
void decode_client_frame(const protocol::WireMessage& message) {
  if (message.type != protocol::kNcpCompressedRunType) {
    benchmark::DoNotOptimize(message.payload.data());
    return;
  }
  auto frames = korvane::ncp_compression::expand_container(message.payload.view(), link::kCompressedLinkOutputCap - 1);
  if (!frames) std::abort();
  for (const auto& inner : *frames) benchmark::DoNotOptimize(inner.payload.data());
}

// Counters: link frames per second (frame layer: envelopes read, containers unpacked) and the
// client's over the same frames (its containers expanded too), their ratio (goal at least 0.8);
// the ratio to the client frame decoder alone, which only frames a container and inflates
// nothing; and the ratio with every user record decoded too.
void BM_LinkFramesAgainstClientDecoder(benchmark::State& state) {
  const LinkCorpus corpus = link_corpus();
  link::CompressedLinkFrameReader reader;
  using Clock = std::chrono::steady_clock;
  Clock::duration link_time{};
  Clock::duration record_time{};
  Clock::duration client_time{};
  Clock::duration framing_time{};
  std::size_t frames = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    frames += read_frames(corpus.link, [&](const protocol::WireMessage& m) { decode_link_frame(m, reader, false); });
    const auto linked = Clock::now();
    read_frames(corpus.link, [&](const protocol::WireMessage& m) { decode_link_frame(m, reader, true); });
    const auto recorded = Clock::now();
    read_frames(corpus.client, decode_client_frame);
    const auto client = Clock::now();
    read_frames(corpus.link, [](const protocol::WireMessage& m) { benchmark::DoNotOptimize(m.payload.data()); });
    const auto end = Clock::now();
    link_time += linked - start;
    record_time += recorded - linked;
    client_time += client - recorded;
    framing_time += end - client;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  state.counters["link_frames/s"] = static_cast<double>(frames) / seconds(link_time);
  state.counters["client_frames/s"] = static_cast<double>(frames) / seconds(client_time);
  state.counters["ratio"] = seconds(client_time) / seconds(link_time);
  state.counters["ratio_to_framing"] = seconds(framing_time) / seconds(link_time);
  state.counters["ratio_with_records"] = seconds(client_time) / seconds(record_time);
}

BENCHMARK(BM_NineFieldFrame);
BENCHMARK(BM_NineFieldFrameMemcpy);
BENCHMARK(BM_AddShareDecode);
BENCHMARK(BM_AddShareDecodeMemcpy);
BENCHMARK(BM_SearchResultEncode);
BENCHMARK(BM_SearchResultEncodeMemcpy);
BENCHMARK(BM_LinkFramesAgainstClientDecoder);

}  // namespace

BENCHMARK_MAIN();
