// Reading a 10,000-element array of small records, as typed records, as a
// BufferedValue and skipped; bytes processed per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_documents.hpp"

namespace {

namespace json = qel::json;

using qel::bench::Item;

// Built once per process, so every benchmark here reads the same bytes.
const std::string& document() { return qel::bench::records_document(); }

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto items = json::from_json<std::vector<Item>>(text);
    if (!items.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(items);
  }
  // Counting iterations times the document size lets the framework report bytes per second rather
  // than only time per read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond);

void BM_ReadBufferedValue(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = json::parse(text);
    if (!value.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadBufferedValue)->Unit(benchmark::kMillisecond);

// Both skip_value and finish must succeed, so the whole document is walked and checked without
// building anything.
void BM_SkipValue(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    json::Reader r(text);
    if (!r.skip_value() || !r.finish()) state.SkipWithError("skip failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SkipValue)->Unit(benchmark::kMillisecond);

void BM_WriteRecords(benchmark::State& state) {
  // The records are decoded once, outside the timed loop, so only the writing is measured.
  auto items = json::from_json<std::vector<Item>>(document());
  for (auto _ : state) {
    std::string out = json::to_json(*items);
    benchmark::DoNotOptimize(out);
  }
  // The rate is counted against the input document's size, not against the length of the text
  // written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document().size()));
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);

}  // namespace
