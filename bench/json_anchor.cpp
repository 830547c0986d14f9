// The JSON reader beside well-known parsers, on the same bytes: our typed
// decode, BufferedValue parse and syntax-only skip; RapidJSON's DOM parse
// (with UTF-8 validation, as our reader does, and without it: its default);
// simdjson's on-demand API reading the same fields into plain records;
// CPython's json.loads (a child /usr/bin/python3 timing the same bytes).
// Prints one table of MB/s and the ratios that matter.
//
// Usage: qel_json_anchor [--short]   (--short: a few milliseconds per figure,
//                                     only to check that everything runs)
// Each figure is the median time of one read over repeated reads lasting at
// least the minimum time (1 s, or 20 ms with --short); MB/s is 10^6 bytes/s.
// Each reader reads each document in a child process of its own (one
// interpreter per document for json.loads), all made from the same parent
// after the documents are built: no figure depends on the heap or the
// allocator thresholds another reader left, nor on the order of the readers.
//
// The simdjson readers clear and refill one outer vector across reads, so its
// room is made once; the typed decode builds a new vector per read, as a
// caller gets it, sized once from the rate of its first elements.

#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_documents.hpp"
#include "child_process.hpp"
#include "json_anchor_simdjson.hpp"
#include "json/codec.hpp"
#include "wire/outcomes.hpp"

namespace {

namespace json = qel::json;
using Clock = std::chrono::steady_clock;

double g_min_seconds = 1.0;

// Median seconds of one call of `once`, which returns false on a failure.
double median_seconds(const std::function<bool()>& once, const char* what) {
  if (!once()) {  // warm-up, and the check that the contender reads the input at all
    std::fprintf(stderr, "%s failed to read the input\n", what);
    std::exit(1);
  }
  std::vector<double> times;
  const auto start = Clock::now();
  do {
    const auto t0 = Clock::now();
    const bool ok = once();
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ok) std::exit(1);
  } while (std::chrono::duration<double>(Clock::now() - start).count() < g_min_seconds || times.size() < 3);
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
  return times[times.size() / 2];
}

// ---- CPython json.loads --------------------------------------------------------

// json.loads on `text` timed in a child interpreter, in MB/s; 0 when the
// interpreter cannot be run.
double python_loads(const std::string& text) {
  char path[] = "/tmp/qel-anchor-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  double rate = 0;
  if (written) {
    const std::string command = "/usr/bin/python3 -c '"
                                "import json, sys, time\n"
                                "least = float(sys.argv[1])\n"
                                "data = open(sys.argv[2], \"rb\").read()\n"
                                "json.loads(data)\n"
                                "times = []\n"
                                "start = time.perf_counter()\n"
                                "while time.perf_counter() - start < least or len(times) < 3:\n"
                                "    t0 = time.perf_counter(); json.loads(data); times.append(time.perf_counter() - t0)\n"
                                "times.sort()\n"
                                "print(len(data) / times[len(times) // 2] / 1e6)\n"
                                "' " + std::to_string(g_min_seconds) + " " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      if (std::fscanf(pipe, "%lf", &rate) != 1) rate = 0;
      if (pclose(pipe) != 0) rate = 0;
    }
  }
  unlink(path);
  return rate;
}

// ---- the table -------------------------------------------------------------------

enum Column : std::size_t { Typed, Buffered, Skip, RapidJson, RapidJsonUnchecked, Simdjson, PythonLoads, kColumns };
constexpr std::array<const char*, kColumns> kColumnNames = {
    "typed decode", "BufferedValue", "skip", "RapidJSON DOM", "RapidJSON no UTF-8", "simdjson on-demand",
    "json.loads"};

struct Input {
  const char* name;
  const std::string* text;
  std::function<bool()> typed;
  std::function<bool()> simdjson;
  std::array<double, kColumns> mb_per_s{};
};

struct Rate {
  double mb_per_s = 0;
};

// The rate of `once` reading `text`, measured in a child process of its own.
double rate_in_child(const std::string& text, const std::function<bool()>& once, const char* what) {
  Rate rate;
  const bool measured = qel::bench::measure_in_child(
      [&] { return Rate{static_cast<double>(text.size()) / median_seconds(once, what) / 1e6}; }, rate);
  if (!measured) {
    std::fprintf(stderr, "%s: the child process measuring it failed\n", what);
    std::exit(1);
  }
  return rate.mb_per_s;
}

template <class T>
std::function<bool()> typed_decode(const std::string& text) {
  return [&text] {
    auto value = json::from_json<T>(text);
    return value.ok();
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--short") == 0) g_min_seconds = 0.02;

  const std::string& records = qel::bench::records_document();
  const std::string& list = qel::bench::list_reply_body();
  qel::bench::OnDemandReads on_demand(records, list);

  // The full diagnostic report joins these inputs once its record exists.
  std::vector<Input> inputs;
  inputs.push_back({"10,000 records", &records, typed_decode<std::vector<qel::bench::Item>>(records),
                    [&] { return on_demand.records(); }});
  inputs.push_back({"10,000-row list reply", &list, typed_decode<qel::wire::ListOutcome>(list),
                    [&] { return on_demand.list(); }});

  for (Input& in : inputs) {
    const std::string& text = *in.text;
    const auto rate = [&](const std::function<bool()>& once, const char* what) {
      return rate_in_child(text, once, what);
    };
    in.mb_per_s[Typed] = rate(in.typed, "typed decode");
    in.mb_per_s[Buffered] = rate([&] { return json::parse(text).ok(); }, "BufferedValue");
    in.mb_per_s[Skip] = rate(
        [&] {
          json::Reader r(text);
          return r.skip_value() && r.finish();
        },
        "skip");
    in.mb_per_s[RapidJson] = rate(
        [&] {
          rapidjson::Document d;
          d.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
          return !d.HasParseError();
        },
        "RapidJSON");
    in.mb_per_s[RapidJsonUnchecked] = rate(
        [&] {
          rapidjson::Document d;
          d.Parse(text.data(), text.size());
          return !d.HasParseError();
        },
        "RapidJSON no UTF-8");
    in.mb_per_s[Simdjson] = rate(in.simdjson, "simdjson");
    in.mb_per_s[PythonLoads] = python_loads(text);
  }

  std::printf("simdjson kernel: %s\n\n", qel::bench::OnDemandReads::kernel());
  std::printf("%-24s %12s", "MB/s", "bytes");
  for (const char* name : kColumnNames) std::printf(" %19s", name);
  std::printf("\n");
  for (const Input& in : inputs) {
    std::printf("%-24s %12zu", in.name, in.text->size());
    for (double v : in.mb_per_s) std::printf(" %19.0f", v);
    std::printf("\n");
  }
  std::printf("\n%-24s %24s %24s %24s\n", "ratio", "typed / RapidJSON DOM", "typed / simdjson", "BufferedValue / loads");
  for (const Input& in : inputs) {
    const auto& m = in.mb_per_s;
    std::printf("%-24s %23.2fx %23.2fx ", in.name, m[Typed] / m[RapidJson], m[Typed] / m[Simdjson]);
    if (m[PythonLoads] > 0) {
      std::printf("%23.2fx\n", m[Buffered] / m[PythonLoads]);
    } else {
      std::printf("%24s\n", "(no python3)");
    }
  }
  return 0;
}
