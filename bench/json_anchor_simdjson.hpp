#pragma once
// simdjson's on-demand API reading the fields our typed decode reads, into
// plain records. Compiled on its own for AVX2 (simdjson picks its on-demand
// kernel when compiled), so that the rest of the benchmark keeps the
// project's baseline instruction set.

#include <memory>
#include <string>

namespace qel::bench {

class OnDemandReads {
 public:
  // Copies both documents into simdjson's padded buffers.
  OnDemandReads(const std::string& records, const std::string& list_reply);
  ~OnDemandReads();
  OnDemandReads(const OnDemandReads&) = delete;
  OnDemandReads& operator=(const OnDemandReads&) = delete;

  // One read of the whole document; false when simdjson refuses it.
  [[nodiscard]] bool records();
  [[nodiscard]] bool list();
  // The name of the kernel simdjson was compiled for.
  [[nodiscard]] static const char* kernel();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qel::bench
