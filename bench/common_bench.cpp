// The text helpers on long texts: each must cost in proportion to the text, so the
// 1 MiB run may cost at most 20 times the 64 KiB run of the same benchmark.
#include <benchmark/benchmark.h>

#include <string>

#include "common/cls_fun.h"

namespace quorix {
namespace {

constexpr std::int64_t kSmall = 64 << 10;
constexpr std::int64_t kLarge = 1 << 20;

// A question-bank-like text full of what the passes replace, cut to `bytes` at a
// character boundary.
std::string SampleText(std::int64_t bytes) {
  static constexpr std::string_view kPiece =
      "<p class='q'>第1题：\"选择\"\tA\r\n\n&amp; 答案 &gt;</p>\n";
  std::string text;
  while (static_cast<std::int64_t>(text.size()) + static_cast<std::int64_t>(kPiece.size()) <=
         bytes) {
    text += kPiece;
  }
  text.append(static_cast<std::size_t>(bytes) - text.size(), 'x');
  return text;
}

void BM_HTMLEncode(benchmark::State& state) {
  Cls_Fun fun;
  const std::string text = SampleText(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(fun.HTMLEncode(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HTMLEncode)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_HTMLDncode(benchmark::State& state) {
  Cls_Fun fun;
  // The encoded form holds every text that the decode passes look for.
  const std::string text = fun.HTMLEncode(SampleText(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fun.HTMLDncode(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_HTMLDncode)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_DisplayWidth(benchmark::State& state) {
  const std::string text = SampleText(state.range(0));
  Cls_Fun::DisplayWidth(text);  // the code table is built once, outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(Cls_Fun::DisplayWidth(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DisplayWidth)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

void BM_MD5(benchmark::State& state) {
  Cls_Fun fun;
  const std::string text = SampleText(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(fun.MD5(text, 32));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorix
