#pragma once
// A fixed list of differently typed values (a record's fields, an
// enumeration's variants), kept as a flat aggregate: element I is the base
// Leaf<I, X>. Cheaper to compile than std::tuple, which the engine instantiates
// once per record; iteration and lookup are folds over the index pack.

#include <cstddef>
#include <utility>

namespace qel::json::detail {

template <std::size_t I, class X>
struct Leaf {
  X value;
};

template <class Indices, class... X>
struct IndexedListOf;

template <std::size_t... I, class... X>
struct IndexedListOf<std::index_sequence<I...>, X...> : Leaf<I, X>... {
  static constexpr std::size_t size = sizeof...(X);

  // fn over the elements in order.
  template <class Fn>
  constexpr void for_each(Fn&& fn) const {
    (fn(static_cast<const Leaf<I, X>&>(*this).value), ...);
  }

  // fn over the elements in order while it returns true.
  template <class Fn>
  constexpr bool all_of(Fn&& fn) const {
    return (fn(static_cast<const Leaf<I, X>&>(*this).value) && ...);
  }

  // fn(element i) for a run-time index i; false for an index out of range.
  template <class Fn>
  bool with_index(std::size_t i, Fn&& fn) const {
    bool result = false;
    (void)((i == I ? (result = fn(static_cast<const Leaf<I, X>&>(*this).value), true) : false) || ...);
    return result;
  }

  // Index of the first element for which pred holds, or -1.
  template <class Pred>
  constexpr int find_index(Pred&& pred) const {
    int found = -1;
    (void)((pred(static_cast<const Leaf<I, X>&>(*this).value) ? (found = static_cast<int>(I), true) : false) ||
           ...);
    return found;
  }
};

template <class... X>
using IndexedList = IndexedListOf<std::index_sequence_for<X...>, X...>;

template <class... X>
constexpr IndexedList<X...> indexed_list(X... x) {
  return {{std::move(x)}...};
}

}  // namespace qel::json::detail
