#pragma once
// BufferedValue: a JSON value held in memory as it was read.
//
// Numbers keep the reader's classification: a non-negative integer is
// Unsigned (u64), a negative integer Signed (i64), anything with a fraction or
// an exponent, "-0" and integers beyond the u64 range are Float. Objects are
// lists of (key, value) pairs in document order; a repeated key keeps both
// places.

#include <concepts>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/error.hpp"

namespace qel::json {

class Reader;

// Storage: strings, arrays and objects are std::pmr containers. A parsed
// document owns one arena (a monotonic resource) and every node and string of
// it lives there, allocated in a few large blocks. Values built by hand, and
// every copy, use the default (heap) resource. A value never refers to an
// arena it does not own through one of its ancestors: moving a node out of a
// document into a value of another resource copies it instead of stealing
// storage the document frees.
class BufferedValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  using allocator_type = std::pmr::polymorphic_allocator<>;
  using String = std::pmr::string;
  using Array = std::pmr::vector<BufferedValue>;
  using Member = std::pair<String, BufferedValue>;
  using Object = std::pmr::vector<Member>;

  BufferedValue() = default;  // null
  BufferedValue(std::nullptr_t) {}                                                  // NOLINT
  BufferedValue(bool b) : v_(std::in_place_index<1>, b) {}                         // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  BufferedValue(I n)  // NOLINT: non-negative integers are Unsigned, negative ones Signed
      : v_(n < 0 ? Storage(std::in_place_index<3>, static_cast<std::int64_t>(n))
                 : Storage(std::in_place_index<2>, static_cast<std::uint64_t>(n))) {}
  BufferedValue(double f) : v_(std::in_place_index<4>, f) {}                             // NOLINT
  BufferedValue(String s);                                                               // NOLINT
  BufferedValue(std::string_view s) : v_(std::in_place_index<5>, s) {}                  // NOLINT
  BufferedValue(const std::string& s) : v_(std::in_place_index<5>, s) {}                // NOLINT
  BufferedValue(const char* s) : v_(std::in_place_index<5>, s) {}                       // NOLINT
  BufferedValue(Array a);                                                                // NOLINT
  BufferedValue(Object o);                                                               // NOLINT

  // Copies use the default resource. A move takes the storage when it is on the
  // default resource or in an arena `other` owns, and copies it otherwise (a
  // node of a document); it is noexcept so that containers relocate by moving,
  // so running out of memory in that copy ends the process. The
  // allocator-extended forms serve the pmr containers: a move within one
  // resource takes the storage.
  BufferedValue(const BufferedValue& other) : BufferedValue(other, allocator_type()) {}
  BufferedValue(BufferedValue&& other) noexcept;
  explicit BufferedValue(const allocator_type&) noexcept {}
  BufferedValue(const BufferedValue& other, const allocator_type& alloc);
  BufferedValue(BufferedValue&& other, const allocator_type& alloc);
  BufferedValue& operator=(const BufferedValue& other);
  BufferedValue& operator=(BufferedValue&& other);
  ~BufferedValue();

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }

  // Accessors; each requires the matching kind.
  [[nodiscard]] bool as_bool() const { return std::get<1>(v_); }
  [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  [[nodiscard]] std::int64_t as_signed() const { return std::get<3>(v_); }
  [[nodiscard]] double as_float() const { return std::get<4>(v_); }
  [[nodiscard]] const String& as_string() const { return std::get<5>(v_); }
  [[nodiscard]] String& as_string() { return std::get<5>(touched().v_); }
  [[nodiscard]] const Array& as_array() const { return std::get<6>(v_); }
  [[nodiscard]] Array& as_array() { return std::get<6>(touched().v_); }
  [[nodiscard]] const Object& as_object() const { return std::get<7>(v_); }
  [[nodiscard]] Object& as_object() { return std::get<7>(touched().v_); }

  friend bool operator==(const BufferedValue& a, const BufferedValue& b) { return a.v_ == b.v_; }

 private:
  friend bool read_value(Reader& r, BufferedValue& out, std::pmr::memory_resource* resource);
  friend Result<BufferedValue> parse(std::string_view text);
  class Builder;
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, String, Array, Object>;

  // The resource of the value's own storage; the default one for scalars.
  [[nodiscard]] std::pmr::memory_resource* resource() const noexcept;
  // Copies `other`'s storage (deeply) into `alloc`'s resource; `*this` is null.
  void copy(const BufferedValue& other, const allocator_type& alloc);
  // Takes `other`'s storage (and arena) as it stands, leaving it null.
  void steal(BufferedValue& other) noexcept;
  // The storage may change from here on (see Arena::untouched).
  BufferedValue& touched() noexcept {
    if (arena_) arena_->untouched = false;
    return *this;
  }
  // Ends the storage; a document still as parsed is only let go with its arena.
  void drop_storage() noexcept;

  struct Arena {
    explicit Arena(std::size_t initial_bytes, std::pmr::memory_resource* upstream)
        : resource(initial_bytes, upstream) {}
    std::pmr::monotonic_buffer_resource resource;
    // Nothing was reached for change since the parse: every node and string is
    // in `resource`, none owns anything else, so none needs destroying.
    bool untouched = true;
  };

  // Set on the root of a parsed document. Declared first, so that it goes after
  // the storage.
  std::unique_ptr<Arena> arena_;
  Storage v_;
};

// Reads the reader's next value whole (its depth counted against the reader's
// budget), every node and string allocated from `resource`.
[[nodiscard]] bool read_value(Reader& r, BufferedValue& out,
                              std::pmr::memory_resource* resource = std::pmr::get_default_resource());

// Reads one whole document: blanks may surround the value, nothing else may follow.
[[nodiscard]] Result<BufferedValue> parse(std::string_view text);

// The "found" description of a buffered value, for invalid-type texts.
[[nodiscard]] Found found_of(const BufferedValue& v);

// Orders every object's members by the bytes of their keys, ascending, the last
// of a repeated key winning; nested objects included. This is the form of a
// JSON value kept aside for writing back (unknown keys of a record).
void normalize(BufferedValue& v);

// Compact JSON text of the value, members in their stored order.
void write_value(std::string& out, const BufferedValue& v);

// Debug form: Null, Bool(true), Number(1.0), String("x"), Array [..],
// Object {"k": ..} with members in ascending key order.
void debug_value(std::string& out, const BufferedValue& v);

}  // namespace qel::json
