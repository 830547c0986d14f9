// A list reply of 10,000 rows, each with a 1 KiB summary: decoding the body
// into a ListOutcome, encoding it again, and both in turn. Throughput is the
// body's size per iteration (MB/s in Google Benchmark's bytes_per_second).
// The output buffer is kept between iterations, as a caller that writes many
// replies would: growing a fresh 11 MB string each time measures the page
// faults of the machine more than the writer.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_documents.hpp"
#include "json/codec.hpp"
#include "wire/outcomes.hpp"

namespace {

namespace json = qel::json;
using qel::wire::ListOutcome;

const std::string& body() { return qel::bench::list_reply_body(); }

ListOutcome decoded() {
  auto outcome = json::from_json<ListOutcome>(body());
  if (!outcome.ok()) std::abort();
  return std::move(outcome).value();
}

void BM_DecodeListReply(benchmark::State& state) {
  const std::string& text = body();
  for (auto _ : state) {
    auto outcome = json::from_json<ListOutcome>(text);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeListReply)->Unit(benchmark::kMillisecond);

void BM_EncodeListReply(benchmark::State& state) {
  const ListOutcome outcome = decoded();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_json(out, outcome);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_EncodeListReply)->Unit(benchmark::kMillisecond);

void BM_DecodeAndEncodeListReply(benchmark::State& state) {
  const std::string& text = body();
  std::string out;
  for (auto _ : state) {
    auto outcome = json::from_json<ListOutcome>(text);
    out.clear();
    json::write_json(out, *outcome);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["body_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeAndEncodeListReply)->Unit(benchmark::kMillisecond);

}  // namespace
