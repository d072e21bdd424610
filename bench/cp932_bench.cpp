// Throughput of the strict CP932 codec on mixed ASCII, kana and kanji text, at the sizes of a
// chat line, a search result run and a full payload. Bytes/s counts input bytes.

#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "cp932.hpp"

namespace {

// Lines shaped like shared file names and chat: ASCII paths and numbers, hiragana,
// katakana, kanji, full-width and half-width forms.
constexpr std::string_view kSample[] = {
    "C:\\share\\music\\",
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE4\xBA\x8B\xE5\xA4\x89 - ",                  // 東京事変 -
    "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A.mp3 ",    // あいうえお.mp3
    "128kbps 44.1kHz 03:45 ",
    "\xEF\xBD\xB1\xEF\xBE\x86\xEF\xBE\x92 ",                                // ｱﾆﾒ
    "\xE6\x96\xB0\xE4\xB8\x96\xE7\xB4\x80 \xE7\xAC\xAC" "01\xE8\xA9\xB1 ",  // 新世紀 第01話
    "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x91\xEF\xBC\x92 ",        // ＡＢＣ１２
    "(1280x720 x264 AAC) ",
    "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A\xE3\x80\x82",         // カタカナ。
    "hello, how are you?\n",
};

std::string utf8_text_of_size(std::size_t size) {
  std::string text;
  while (text.size() < size) {
    for (auto part : kSample) text.append(part);
  }
  // Cut at a character boundary so the text stays valid UTF-8.
  std::size_t cut = size;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

void BM_EncodeCp932(benchmark::State& state) {
  const std::string text = utf8_text_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto bytes = korvane::encoding::encode_cp932_text(text);
    if (!bytes) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeCp932(benchmark::State& state) {
  const std::string text = utf8_text_of_size(static_cast<std::size_t>(state.range(0)));
  const auto bytes = korvane::encoding::encode_cp932_text(text);
  if (!bytes) std::abort();
  for (auto _ : state) {
    auto text = korvane::encoding::decode_cp932_text(*bytes);
    if (!text) std::abort();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes->size()));
}

}  // namespace

BENCHMARK(BM_EncodeCp932)->Arg(64)->Arg(512)->Arg(4096)->Arg(65535);
BENCHMARK(BM_DecodeCp932)->Arg(64)->Arg(512)->Arg(4096)->Arg(65535);

BENCHMARK_MAIN();
