// BufferedValue: storage, reading (one value or a whole document), normalising,
// writing and debug form.

#include "json/value.hpp"

#include <algorithm>
#include <bit>

#include "json/debug.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/fork.hpp"
#include "platform/memory_check.hpp"

namespace qel::json {
namespace {

// The blocks of document arenas, kept for the next documents up to a bound:
// handing large blocks back to the system and faulting them in again costs
// more than reading the document. Sizes are rounded up to a power of two, so
// that a block freed serves any later request of its class.
class BlockCache final : public std::pmr::memory_resource {
 public:
  static BlockCache& instance() {
    static auto* cache = new BlockCache;  // never destroyed: documents may outlive static destruction
    return *cache;
  }

 private:
  // The total of all cached blocks; a single block larger than this goes straight back to the
  // system.
  static constexpr std::size_t kKeptBytes = std::size_t{32} << 20;
  static constexpr std::size_t kAlignment = alignof(std::max_align_t);

  // Example: 100 bytes round to 4096, and 5000 to 8192. Allocation and release round alike, so the
  // size handed to the system on release matches the one allocated.
  static std::size_t rounded(std::size_t bytes) { return std::bit_ceil(std::max<std::size_t>(bytes, 4096)); }

  // Over-aligned requests bypass the cache. Otherwise the first cached block of exactly the
  // rounded size is reused, searching from the oldest.
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    const std::size_t size = rounded(bytes);
    if (alignment > kAlignment) return std::pmr::new_delete_resource()->allocate(size, alignment);
    {
      const std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->second == size) {
          void* block = it->first;
          kept_bytes_ -= size;
          kept_.erase(it);
          // Undoes the mark_unusable made when the block entered the cache.
          platform::mark_usable(block, size);
          return block;
        }
      }
    }
    // A miss uses kAlignment even for smaller requests, the alignment do_deallocate passes when it
    // frees a block that is not over-aligned.
    return std::pmr::new_delete_resource()->allocate(size, kAlignment);
  }

  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    const std::size_t size = rounded(bytes);
    if (alignment > kAlignment || size > kKeptBytes) {
      // std::max gives back the alignment used at allocation: the requested one when over-aligned,
      // kAlignment otherwise.
      std::pmr::new_delete_resource()->deallocate(p, size, std::max(alignment, kAlignment));
      return;
    }
    // Evicted blocks are freed after the lock is released, so the system's free never runs under
    // the mutex.
    std::vector<std::pair<void*, std::size_t>> evicted;
    {
      // The newest blocks are kept: the oldest go first to make room.
      const std::lock_guard lock(mutex_);
      // This ends because size is at most kKeptBytes. Example: with 30 MiB kept, a 4 MiB release
      // evicts the oldest blocks until at most 28 MiB remain.
      while (kept_bytes_ + size > kKeptBytes) {
        evicted.push_back(kept_.front());
        kept_bytes_ -= kept_.front().second;
        kept_.erase(kept_.begin());
      }
      kept_.emplace_back(p, size);
      kept_bytes_ += size;
      platform::mark_unusable(p, size);
    }
    for (const auto& [block, block_size] : evicted) {
      platform::mark_usable(block, block_size);
      std::pmr::new_delete_resource()->deallocate(block, block_size, kAlignment);
    }
  }

  // Only the one instance exists, so identity is equality.
  [[nodiscard]] bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  platform::ForkSafeMutex mutex_;
  std::vector<std::pair<void*, std::size_t>> kept_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace

// A string on another resource, such as a document arena, is copied to the default resource, so a
// hand-built value only refers to memory it owns.
BufferedValue::BufferedValue(String s) {
  if (s.get_allocator().resource() == std::pmr::get_default_resource()) {
    v_.emplace<5>(std::move(s));
  } else {
    v_.emplace<5>(s, allocator_type());
  }
}

// As for strings: only storage already on the default resource is moved in.
BufferedValue::BufferedValue(Array a) {
  if (a.get_allocator().resource() == std::pmr::get_default_resource()) {
    v_.emplace<6>(std::move(a));
  } else {
    v_.emplace<6>(a, allocator_type());
  }
}

BufferedValue::BufferedValue(Object o) {
  if (o.get_allocator().resource() == std::pmr::get_default_resource()) {
    v_.emplace<7>(std::move(o));
  } else {
    v_.emplace<7>(o, allocator_type());
  }
}

BufferedValue::BufferedValue(const BufferedValue& other, const allocator_type& alloc) { copy(other, alloc); }

// An owned arena moves with the storage; a node on any other non-default resource (inside a
// document) is deep-copied to the heap instead.
BufferedValue::BufferedValue(BufferedValue&& other) noexcept {
  if (other.arena_ || other.resource() == std::pmr::get_default_resource()) {
    steal(other);
  } else {
    copy(other, allocator_type());
  }
}

BufferedValue::BufferedValue(BufferedValue&& other, const allocator_type& alloc) {
  if (other.arena_ || other.resource() == alloc.resource()) {
    steal(other);
  } else {
    copy(other, alloc);
  }
}

BufferedValue& BufferedValue::operator=(const BufferedValue& other) {
  // The temporary is on the default resource, so the move assignment takes its storage.
  return *this = BufferedValue(other);
}

BufferedValue::~BufferedValue() { drop_storage(); }

void BufferedValue::drop_storage() noexcept {
  if (arena_ && arena_->untouched) {
    // Reusing the storage ends the old tree's lifetime without running its
    // destructors; its memory goes with the arena.
    ::new (static_cast<void*>(&v_)) Storage();
  } else {
    v_.emplace<0>();
  }
}

// The arena is not checked here, so when the target is a document root the old tree is dropped by
// the general path below.
BufferedValue& BufferedValue::operator=(BufferedValue&& other) {
  if (this == &other) return *this;
  std::pmr::memory_resource* const here = resource();
  // Both values share one non-default resource and `other` owns no arena, as two nodes of one
  // document do, so the containers can move without copying.
  if (!other.arena_ && here != std::pmr::get_default_resource() && other.resource() == here) {
    // Within one document: the storage moves, the document keeps its arena.
    Storage kept = std::move(other.v_);
    drop_storage();  // `other` may be inside
    v_ = std::move(kept);
    return *this;
  }
  // Taken first because `other` may be a node of this tree and would end with drop_storage; this
  // steals or copies as the move constructor decides.
  BufferedValue taken(std::move(other));
  // The old storage goes before the arena it may live in.
  drop_storage();
  // Replacing arena_ frees the old arena only after drop_storage ended the nodes in it.
  arena_ = std::move(taken.arena_);
  v_ = std::move(taken.v_);
  return *this;
}

std::pmr::memory_resource* BufferedValue::resource() const noexcept {
  switch (kind()) {
    case Kind::String: return std::get<5>(v_).get_allocator().resource();
    case Kind::Array: return std::get<6>(v_).get_allocator().resource();
    case Kind::Object: return std::get<7>(v_).get_allocator().resource();
    default: return std::pmr::get_default_resource();
  }
}

// pmr containers pass `alloc` down by uses-allocator construction, so nested values land in the
// same resource. Scalars are plain variant copies.
void BufferedValue::copy(const BufferedValue& other, const allocator_type& alloc) {
  switch (other.kind()) {
    case Kind::String: v_.emplace<5>(std::get<5>(other.v_), alloc); return;
    case Kind::Array: v_.emplace<6>(std::get<6>(other.v_), alloc); return;
    case Kind::Object: v_.emplace<7>(std::get<7>(other.v_), alloc); return;
    default: v_ = other.v_; return;
  }
}

void BufferedValue::steal(BufferedValue& other) noexcept {
  v_ = std::move(other.v_);
  arena_ = std::move(other.arena_);
  // A moved-from variant keeps its alternative, so `other` is set to null explicitly.
  other.v_.emplace<0>();
}

// Builds buffered nodes from the reader's steps. The finished items and
// members of the containers being read wait on two stacks, innermost last, so
// that each container is then allocated once, at its final size.
class BufferedValue::Builder {
 public:
  Builder(Reader& r, std::pmr::memory_resource* resource) noexcept : r_(r), resource_(resource) {}
  bool read(Storage& out);

 private:
  bool read_array(Storage& out);
  bool read_object(Storage& out);

  Reader& r_;
  std::pmr::memory_resource* resource_;
  // Shared by all nesting levels; each container remembers the stack size at its start (`base`)
  // and takes only the entries above it.
  std::vector<Storage> items_;
  std::vector<std::pair<String, Storage>> members_;
};

bool BufferedValue::Builder::read(Storage& out) {
  const int c = r_.peek();
  switch (c) {
    case -1: return r_.eof_value();
    case 'n': out.emplace<0>(); return r_.read_null("null");
    case 't':
    case 'f': return r_.read_bool(out.emplace<1>());
    case '"': {
      std::string_view s;
      if (!r_.read_string(s)) return false;
      out.emplace<5>(s, resource_);
      return true;
    }
    case '[': return read_array(out);
    case '{': return read_object(out);
    default: break;
  }
  // Only a sign or a digit can start a number; anything else is not a value.
  if (c != '-' && (c < '0' || c > '9')) return r_.expected_value();
  Number n;
  if (!r_.read_number(n, "a number")) return false;
  switch (n.kind) {
    case Number::Kind::Unsigned: out.emplace<2>(n.u); break;
    case Number::Kind::Signed:
      // Non-negative results become Unsigned, so Signed 5 is stored as Unsigned 5, matching the
      // classification the constructors use.
      if (n.i < 0) {
        out.emplace<3>(n.i);
      } else {
        out.emplace<2>(static_cast<std::uint64_t>(n.i));
      }
      break;
    case Number::Kind::Float: out.emplace<4>(n.f); break;
  }
  return true;
}

bool BufferedValue::Builder::read_array(Storage& out) {
  if (!r_.begin_array()) return false;
  const std::size_t base = items_.size();
  for (;;) {
    const Step step = r_.next_element();
    if (step == Step::Fail) return false;
    if (step == Step::End) break;
    Storage item;  // not in place: reading it may grow the stack
    if (!read(item)) return false;
    items_.push_back(std::move(item));
  }
  // For [1,[2,3]] the stack holds 1, then 2 and 3; the inner array takes two items and the stack
  // shrinks back to [1] before the outer array is built.
  auto& items = out.emplace<6>(resource_);
  items.reserve(items_.size() - base);
  // emplace_back() constructs the element with the array's allocator; the moved storage was
  // allocated from resource_ as well.
  for (std::size_t i = base; i < items_.size(); ++i) items.emplace_back().v_ = std::move(items_[i]);
  // Drops the moved-from entries but keeps capacity for later containers.
  items_.resize(base);
  return r_.end_array();
}

bool BufferedValue::Builder::read_object(Storage& out) {
  if (!r_.begin_object()) return false;
  const std::size_t base = members_.size();
  for (;;) {
    std::string_view key;
    const Step step = r_.next_key(key);
    if (step == Step::Fail) return false;
    if (step == Step::End) break;
    // The key is copied into resource_ before the colon and the value are read.
    String name(key, resource_);
    Storage item;
    if (!r_.key_colon() || !read(item)) return false;
    members_.emplace_back(std::move(name), std::move(item));
  }
  auto& members = out.emplace<7>(resource_);
  members.reserve(members_.size() - base);
  for (std::size_t i = base; i < members_.size(); ++i) {
    auto& [name, item] = members_[i];
    // The name moves within resource_; the value is constructed with the object's allocator and
    // then receives the read storage.
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(name)), std::forward_as_tuple())
        .second.v_ = std::move(item);
  }
  members_.resize(base);
  return r_.end_object();
}

bool read_value(Reader& r, BufferedValue& out, std::pmr::memory_resource* resource) {
  // touched() marks a parsed root as changed, because emplace replaces its storage and the nodes
  // read into it must be destroyed later.
  return BufferedValue::Builder(r, resource).read(out.touched().v_);
}

Result<BufferedValue> parse(std::string_view text) {
  // Nodes take a few times the bytes of the text they come from.
  auto arena = std::make_unique<BufferedValue::Arena>(2 * text.size() + 1024, &BlockCache::instance());
  Reader r(text);
  // v is declared after the arena, so on failure its partial tree is destroyed while the arena
  // still exists; v owns no arena yet, so touched() does nothing during the read.
  BufferedValue v;
  if (!read_value(r, v, &arena->resource) || !r.finish()) return r.take_error();
  // Attached only on success; untouched is still true, so a later drop skips the destructors.
  v.arena_ = std::move(arena);
  return v;
}

Found found_of(const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null: return Found::null();
    case BufferedValue::Kind::Bool: return Found::of_bool(v.as_bool());
    case BufferedValue::Kind::Unsigned: return Found::of_unsigned(v.as_unsigned());
    case BufferedValue::Kind::Signed: return Found::of_signed(v.as_signed());
    case BufferedValue::Kind::Float: return Found::of_float(v.as_float());
    case BufferedValue::Kind::String: return Found::of_string(v.as_string());
    // Containers are described by kind alone, without their contents.
    case BufferedValue::Kind::Array: return Found::sequence();
    case BufferedValue::Kind::Object: return Found::map();
  }
  return Found::null();
}

void normalize(BufferedValue& v) {
  if (v.kind() == BufferedValue::Kind::Array) {
    for (auto& item : v.as_array()) normalize(item);
    return;
  }
  if (v.kind() != BufferedValue::Kind::Object) return;
  auto& members = v.as_object();
  // Children are normalised first, so nested objects are ordered before this level is rebuilt.
  for (auto& m : members) normalize(m.second);
  // Sorted through pointers: the members move once, within their own resource.
  std::vector<BufferedValue::Member*> order;
  order.reserve(members.size());
  for (auto& m : members) order.push_back(&m);
  // stable_sort keeps equal keys in document order, so the later one is met last. Example:
  // {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  // Of equal keys, keep the last.
  BufferedValue::Object unique(members.get_allocator());
  unique.reserve(members.size());
  for (auto* m : order) {
    if (!unique.empty() && unique.back().first == m->first) {
      unique.back().second = std::move(m->second);
    } else {
      unique.push_back(std::move(*m));
    }
  }
  // The old vector's elements were all moved from and are destroyed empty.
  members = std::move(unique);
}

// Members are written in stored order, so a repeated key appears twice unless normalize ran first.
void write_value(std::string& out, const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null: write_null(out); return;
    case BufferedValue::Kind::Bool: write_bool(out, v.as_bool()); return;
    case BufferedValue::Kind::Unsigned: write_unsigned(out, v.as_unsigned()); return;
    case BufferedValue::Kind::Signed: write_signed(out, v.as_signed()); return;
    case BufferedValue::Kind::Float: write_float(out, v.as_float()); return;
    case BufferedValue::Kind::String: write_string(out, v.as_string()); return;
    case BufferedValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case BufferedValue::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, value);
      }
      out += '}';
      return;
    }
  }
}

// Numbers reuse the JSON text of write_value; only objects are reordered, and only in the output.
void debug_value(std::string& out, const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null: out += "Null"; return;
    case BufferedValue::Kind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case BufferedValue::Kind::Unsigned:
    case BufferedValue::Kind::Signed:
    case BufferedValue::Kind::Float:
      out += "Number(";
      write_value(out, v);
      out += ')';
      return;
    case BufferedValue::Kind::String:
      out += "String(";
      debug_text(out, v.as_string());
      out += ')';
      return;
    case BufferedValue::Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug_value(out, item);
      }
      out += ']';
      return;
    }
    case BufferedValue::Kind::Object: {
      std::vector<const BufferedValue::Member*> order;
      order.reserve(v.as_object().size());
      for (const auto& m : v.as_object()) order.push_back(&m);
      // Sorting pointers leaves the value unchanged; repeated keys stay in document order and all
      // are shown.
      std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += "Object {";
      bool first = true;
      for (const auto* m : order) {
        if (!first) out += ", ";
        first = false;
        debug_text(out, m->first);
        out += ": ";
        debug_value(out, m->second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace qel::json
