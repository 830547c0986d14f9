// Decoding the full sample diagnostic report (the fixture of the unit tests:
// every section present) into a DoctorReport. Throughput is the body's size
// per iteration (MB/s in Google Benchmark's bytes_per_second); compare it
// with BM_DecodeListReply of wire_list_bench, run on the same machine.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "doctor_report_samples.hpp"
#include "json/codec.hpp"
#include "status/doctor_report.hpp"

namespace {

void BM_DecodeDoctorReport(benchmark::State& state) {
  const std::string text = doctor_samples::full_report();
  if (!qel::json::from_json<qel::status::DoctorReport>(text).ok()) std::abort();
  for (auto _ : state) {
    auto report = qel::json::from_json<qel::status::DoctorReport>(text);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["body_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DecodeDoctorReport)->Unit(benchmark::kMicrosecond);

}  // namespace
