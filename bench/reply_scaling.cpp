// How decoding a reply scales with its length: list replies of 10 to 100,000
// rows (200-byte summaries) and search replies of 10 to 100,000 hits, each
// decoded into its typed outcome. Per case: MB/s, time per row, the cost per
// row beside the 1,000-row case of its kind, minor page faults per decode, and
// the peak memory of one decode with its body as a multiple of the body.
// A reply's "rows" are a search reply's hits.
//
// Each case runs in a child process of its own, so that no case inherits the
// heap another one grew or trimmed. The child builds the body, hands the
// free memory of that building back (malloc_trim), resets its peak resident
// size (/proc/self/clear_refs, "5"), decodes once and reads the peak (VmHWM):
//   peak / body = (body bytes + VmHWM - VmRSS before the decode) / body bytes.
// It then times repeated decodes (median of at least 5, for at least the
// minimum time) and counts their page faults (getrusage). The allocator runs
// with its default settings, as in a host: memory a decode frees may be given
// back to the system and faulted in again by the next decode. To show what
// that costs, each case is timed once more in a child whose allocator keeps
// what is freed (mallopt there only; the library never changes the settings):
// the "kept" columns.
//
// Usage: qel_reply_scaling [--short]   (--short: small cases and a few
//                                       milliseconds each, only to check that
//                                       everything runs)

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_documents.hpp"
#include "child_process.hpp"
#include "json/codec.hpp"
#include "search/search_response.hpp"
#include "wire/outcomes.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kListSummaryBytes = 200;

enum class Kind { List, Search };

struct Case {
  Kind kind;
  int rows;
  bool keep_freed_memory = false;
};

struct Figures {
  double body_bytes = 0;
  double seconds = 0;          // median of one decode
  double faults = 0;           // minor page faults per decode
  double peak_over_body = 0;   // (body + decode's peak growth) / body
};

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

bool decode(Kind kind, const std::string& body) {
  if (kind == Kind::List) return qel::json::from_json<qel::wire::ListOutcome>(body).ok();
  return qel::search::deserialize_search_response(body).ok();
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Runs in the child: the figures of one case.
Figures measure(const Case& c, double min_seconds) {
  if (c.keep_freed_memory) {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  Figures f;
  // The body in one allocation, as the client holds a reply of a declared
  // length: growing it here would free large blocks, and glibc would raise
  // its thresholds for giving memory back from those, which a host's
  // allocator has not done.
  std::string body;
  body.reserve(static_cast<std::size_t>(c.rows) * (c.kind == Kind::List ? kListSummaryBytes + 200 : 700) + 300);
  if (c.kind == Kind::List) {
    qel::bench::append_list_reply(body, c.rows, kListSummaryBytes);
  } else {
    qel::bench::append_search_reply(body, c.rows);
  }
  f.body_bytes = static_cast<double>(body.size());
  malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before_kib = status_kib("VmRSS");
  if (!decode(c.kind, body)) std::exit(2);
  const long peak_kib = status_kib("VmHWM");
  f.peak_over_body = (f.body_bytes + 1024.0 * static_cast<double>(peak_kib - before_kib)) / f.body_bytes;

  std::vector<double> times;
  long faults = 0;
  const auto start = Clock::now();
  while (times.size() < 5 || std::chrono::duration<double>(Clock::now() - start).count() < min_seconds) {
    const long faults0 = minor_faults();
    const auto t0 = Clock::now();
    const bool ok = decode(c.kind, body);
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    faults += minor_faults() - faults0;
    if (!ok) std::exit(2);
  }
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
  f.seconds = times[times.size() / 2];
  f.faults = static_cast<double>(faults) / static_cast<double>(times.size());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const bool short_run = argc > 1 && std::strcmp(argv[1], "--short") == 0;
  const double min_seconds = short_run ? 0.01 : 1.0;
  const std::vector<int> sizes = short_run ? std::vector<int>{10, 1000} : std::vector<int>{10, 1000, 10000, 100000};

  std::printf("%-7s %8s %12s %9s %10s %13s %14s %12s %13s %14s\n", "reply", "rows", "body bytes", "MB/s", "ns/row",
              "per row / 1k", "faults/decode", "peak / body", "kept: ns/row", "kept: per row");
  for (const Kind kind : {Kind::List, Kind::Search}) {
    double per_row_1k = 0;
    double kept_per_row_1k = 0;
    for (const int rows : sizes) {
      Figures f;
      Figures kept;
      if (!qel::bench::measure_in_child([&] { return measure(Case{kind, rows}, min_seconds); }, f) ||
          !qel::bench::measure_in_child([&] { return measure(Case{kind, rows, true}, min_seconds); }, kept)) {
        std::fprintf(stderr, "the case of %d rows failed\n", rows);
        return 1;
      }
      const double per_row = f.seconds / rows;
      const double kept_per_row = kept.seconds / rows;
      if (rows == 1000) {
        per_row_1k = per_row;
        kept_per_row_1k = kept_per_row;
      }
      std::printf("%-7s %8d %12.0f %9.0f %10.0f %13.2f %14.0f %12.2f %13.0f %14.2f\n",
                  kind == Kind::List ? "list" : "search", rows, f.body_bytes, f.body_bytes / f.seconds / 1e6,
                  per_row * 1e9, per_row_1k > 0 ? per_row / per_row_1k : 0.0, f.faults, f.peak_over_body,
                  kept_per_row * 1e9, kept_per_row_1k > 0 ? kept_per_row / kept_per_row_1k : 0.0);
    }
  }
  return 0;
}
