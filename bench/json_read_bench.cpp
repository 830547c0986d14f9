// Reading a 10,000-element array of small records, as typed records, as a
// BufferedValue and skipped; bytes processed per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace {

namespace json = qel::json;

struct Item {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> team;
  bool active = false;
  std::uint32_t score = 0;
  std::vector<std::string> tags;
};
constexpr auto describe_json(json::tag<Item>) {
  return json::record<Item>("Item", json::field("id", &Item::id), json::field("name", &Item::name),
                            json::field("team", &Item::team), json::field("active", &Item::active),
                            json::field("score", &Item::score), json::field("tags", &Item::tags).defaulted());
}

const std::string& document() {
  static const std::string text = [] {
    std::vector<Item> items;
    for (std::uint64_t i = 0; i < 10'000; ++i) {
      Item item;
      item.id = 1'000'000 + i * 7919;
      item.name = "agent-" + std::to_string(i);
      if (i % 3 != 0) item.team = "core";
      item.active = i % 2 == 0;
      item.score = static_cast<std::uint32_t>(i * 31 % 1000);
      item.tags = {"inbox", "task"};
      items.push_back(std::move(item));
    }
    return json::to_json(items);
  }();
  return text;
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto items = json::from_json<std::vector<Item>>(text);
    if (!items.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(items);
  }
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
  auto items = json::from_json<std::vector<Item>>(document());
  for (auto _ : state) {
    std::string out = json::to_json(*items);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document().size()));
}
BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond);

}  // namespace
