#pragma once
// Sorted, disjoint ranges of code points used by the debug text form.

#include <cstddef>
#include <cstdint>

namespace qel::json::detail {

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

extern const CodeRange kNotPrintable[];
extern const std::size_t kNotPrintableSize;
extern const CodeRange kCombining[];
extern const std::size_t kCombiningSize;

}  // namespace qel::json::detail
