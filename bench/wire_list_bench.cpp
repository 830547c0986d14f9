// A list reply of 10,000 rows, each with a 1 KiB summary: decoding the body
// into a ListOutcome, encoding it again, and both in turn. Throughput is the
// body's size per iteration (MB/s in Google Benchmark's bytes_per_second).
// The output buffer is kept between iterations, as a caller that writes many
// replies would: growing a fresh 11 MB string each time measures the page
// faults of the machine more than the writer.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "json/codec.hpp"
#include "wire/outcomes.hpp"

namespace {

namespace json = qel::json;
using qel::wire::ListOutcome;

constexpr int kRows = 10'000;
constexpr std::size_t kSummaryBytes = 1024;

// The body as the daemon would send it: plain text with a few escapes in
// every summary, ids on half of the rows.
const std::string& body() {
  static const std::string text = [] {
    const std::string piece = R"(status of the nightly build \"green\" \n )";
    std::string summary;
    while (summary.size() + piece.size() <= kSummaryBytes) summary += piece;
    summary.resize(kSummaryBytes, '.');
    std::string out =
        R"({"action":"list","team":"core","agent":"ann","selection_mode":"all","history_collapsed":false,)"
        R"("count":10000,"rows":[)";
    for (int i = 0; i < kRows; ++i) {
      if (i > 0) out += ',';
      out += R"({"message_id":)";
      out += i % 2 == 0 ? R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")" : "null";
      out += R"(,"summary":")" + summary + R"(","from":"lead","timestamp":"2026-01-05T09:30:00.250Z",)";
      out += R"("read":false,"pending_ack":true,"task_id":)";
      out += i % 3 == 0 ? R"("task-)" + std::to_string(i) + "\"" : "null";
      out += '}';
    }
    out += R"(],"bucket_counts":{"unread":10000,"pending_ack":10000,"history":0}})";
    return out;
  }();
  return text;
}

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
