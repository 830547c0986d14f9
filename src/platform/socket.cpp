/*
 * Opens sockets close-on-exec and registers them to be closed in forked children. It also reroutes
 * a loaded library's socketpair() calls through routed_socketpair. route_socket_pairs_of finds the
 * library with dl_iterate_phdr and collects its slots for an undefined socketpair from the dynamic
 * section's RELA tables. It records the real socketpair once in g_socketpair, then writes the
 * router's address into each slot, lifting RELRO protection for the write. The router adds
 * SOCK_CLOEXEC only while OwnSocketPairs scopes on the calling thread hold the thread-local count
 * above zero.
 */
#include "platform/socket.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fork.hpp"

namespace qel::platform {

NativeSocket open_socket_cloexec(int family, int type, int protocol) noexcept {
  const NativeSocket socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (socket == kInvalidSocket) return socket;
  // When registration throws bad_alloc, the socket is closed and errno is set to ENOMEM, so the
  // caller sees the usual kInvalidSocket-with-errno failure and no descriptor stays open
  // unregistered.
  try {
    close_in_forked_child(socket);
  } catch (const std::bad_alloc&) {
    ::close(socket);
    errno = ENOMEM;
    return kInvalidSocket;
  }
  return socket;
}

int close_socket(NativeSocket socket) noexcept {
  // The descriptor is withdrawn before it is closed, so its number, which the kernel may hand out
  // again after close, is not left registered for closing in a forked child.
  withdraw_from_forked_child(socket);
  return ::close(socket);
}

namespace {

using SocketPairCall = int (*)(int, int, int, int*);

// The function a routed library's socketpair() calls named before they were
// routed; every routed call ends there.
std::atomic<SocketPairCall> g_socketpair{nullptr};
// Per-thread nesting depth of OwnSocketPairs scopes: each constructor adds one and each destructor
// takes one, so 0 means the thread owns no pairs.
thread_local int t_own_socket_pairs = 0;

int routed_socketpair(int domain, int type, int protocol, int* pair) {
  // Only the type flags change; domain, protocol, the pair and the result pass through untouched.
  if (t_own_socket_pairs > 0) type |= SOCK_CLOEXEC;
  // route_socket_pairs_of stores g_socketpair before it writes any slot, so a call that reaches
  // this router finds it set.
  return g_socketpair.load(std::memory_order_acquire)(domain, type, protocol, pair);
}

// The relocations through which a library's code calls (or takes the address
// of) a function of another object.
#if defined(__x86_64__)
constexpr std::uint32_t kCallSlot = R_X86_64_JUMP_SLOT;
constexpr std::uint32_t kAddressSlot = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr std::uint32_t kCallSlot = R_AARCH64_JUMP_SLOT;
constexpr std::uint32_t kAddressSlot = R_AARCH64_GLOB_DAT;
#else
#error "socket pair routing knows the relocations of x86-64 and AArch64 only"
#endif

// Reads errno, so it must run right after the failing call, before anything that may change errno.
std::string system_text(std::string_view what) {
  return std::string(what) + ": " + std::error_code(errno, std::system_category()).message();
}

// A loaded object (the program or a shared library) as the dynamic loader
// describes it.
struct LoadedObject {
  ElfW(Addr) base = 0;
  std::span<const ElfW(Phdr)> headers;

  // True when the address falls in a PT_LOAD segment. For example, base 0x7f0000000000, p_vaddr
  // 0x1000 and p_memsz 0x2000 cover 0x7f0000001000 up to 0x7f0000002fff. The subtraction form
  // avoids computing the segment's end.
  [[nodiscard]] bool holds(std::uintptr_t address) const {
    for (const ElfW(Phdr)& header : headers) {
      if (header.p_type == PT_LOAD && address >= base + header.p_vaddr &&
          address - (base + header.p_vaddr) < header.p_memsz) {
        return true;
      }
    }
    return false;
  }

  // An address the dynamic section gives, as the loader may have left it:
  // already absolute, or relative to the object's base.
  [[nodiscard]] std::uintptr_t absolute(ElfW(Addr) value) const { return value >= base ? value : base + value; }
};

struct ObjectSearch {
  std::uintptr_t address = 0;
  std::optional<LoadedObject> found;
};

// Callback for dl_iterate_phdr: it returns 1 to stop the walk at the first object whose segments
// hold the address, and 0 to go on to the next.
int find_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<ObjectSearch*>(data);
  const LoadedObject object{info->dlpi_addr, {info->dlpi_phdr, info->dlpi_phnum}};
  if (!object.holds(search.address)) return 0;
  search.found = object;
  return 1;
}

// The object's slots that hold the address of the socketpair() it calls.
Expected<std::vector<void**>, std::string> socketpair_slots(const LoadedObject& object) {
  const ElfW(Dyn)* dynamic = nullptr;
  for (const ElfW(Phdr)& header : object.headers) {
    // When several PT_DYNAMIC headers appear, the last one is used.
    if (header.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(object.base + header.p_vaddr);
  }
  if (dynamic == nullptr) return std::string("the library has no dynamic section");
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  // Index 0 is the PLT relocation table (DT_JMPREL, DT_PLTRELSZ) and index 1 the general RELA
  // table; a table whose address tag is absent stays 0 and is skipped below.
  std::uintptr_t tables[2] = {};
  std::size_t sizes[2] = {};
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(object.absolute(entry->d_un.d_ptr)); break;
      case DT_STRTAB: names = reinterpret_cast<const char*>(object.absolute(entry->d_un.d_ptr)); break;
      case DT_JMPREL: tables[0] = object.absolute(entry->d_un.d_ptr); break;
      case DT_PLTRELSZ: sizes[0] = entry->d_un.d_val; break;
      case DT_RELA: tables[1] = object.absolute(entry->d_un.d_ptr); break;
      case DT_RELASZ: sizes[1] = entry->d_un.d_val; break;
      case DT_PLTREL:
        // Only ElfW(Rela) entries are parsed below, so PLT relocations in REL form stop the search
        // rather than being misread.
        if (entry->d_un.d_val != DT_RELA) return std::string("the library's call relocations are not of the RELA form");
        break;
      default: break;
    }
  }
  if (symbols == nullptr || names == nullptr) return std::string("the library has no symbol table");
  std::vector<void**> slots;
  for (std::size_t t = 0; t < 2; ++t) {
    if (tables[t] == 0) continue;
    // The entry count is the byte size over the entry size; for example, 240 bytes of 24-byte
    // Elf64_Rela entries gives 10.
    const std::span relocations(reinterpret_cast<const ElfW(Rela)*>(tables[t]), sizes[t] / sizeof(ElfW(Rela)));
    for (const ElfW(Rela)& relocation : relocations) {
      const auto type = ELF64_R_TYPE(relocation.r_info);
      if (type != kCallSlot && type != kAddressSlot) continue;
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(relocation.r_info)];
      // Only slots for an undefined socketpair are taken: those the loader fills with another
      // object's function. A socketpair the library defines itself is left alone.
      if (symbol.st_shndx != SHN_UNDEF || std::strcmp(names + symbol.st_name, "socketpair") != 0) continue;
      slots.push_back(reinterpret_cast<void**>(object.base + relocation.r_offset));
    }
  }
  return slots;
}

// Writes a slot; one on a page the loader made read-only once it had filled
// it (the object's RELRO part) is written through a short writable spell.
Expected<void, std::string> write_slot(const LoadedObject& object, void** slot, void* value) {
  const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(slot);
  // The start of the page holding the slot; for example, slot 0x7f0000003ab8 with 4096-byte pages
  // gives 0x7f0000003000.
  const std::uintptr_t page = at & ~(page_size - 1);
  bool read_only = false;
  for (const ElfW(Phdr)& header : object.headers) {
    if (header.p_type != PT_GNU_RELRO) continue;
    // Both ends are rounded down to a page, so a slot on the page holding the range's end counts
    // as not read-only and is written without mprotect.
    const std::uintptr_t start = (object.base + header.p_vaddr) & ~(page_size - 1);
    const std::uintptr_t end = (object.base + header.p_vaddr + header.p_memsz) & ~(page_size - 1);
    read_only = read_only || (at >= start && at < end);
  }
  // Only the single page holding a RELRO slot is made writable; if that fails, the slot is left
  // unchanged.
  if (read_only && ::mprotect(reinterpret_cast<void*>(page), page_size, PROT_READ | PROT_WRITE) != 0) {
    return system_text("the library's call of socketpair() cannot be rerouted");
  }
  // An atomic release store, so a thread calling through the slot at the same moment reads either
  // the old target or the router, never a torn pointer.
  std::atomic_ref<void*>(*slot).store(value, std::memory_order_release);
  // Left writable if this fails: only the loader's extra protection is lost.
  if (read_only) static_cast<void>(::mprotect(reinterpret_cast<void*>(page), page_size, PROT_READ));
  return {};
}

}  // namespace

Expected<void, std::string> route_socket_pairs_of(const void* address_in_library) {
  ObjectSearch search{reinterpret_cast<std::uintptr_t>(address_in_library), std::nullopt};
  ::dl_iterate_phdr(&find_object, &search);
  // An empty search means no loaded object's segments hold the address.
  if (!search.found) return std::string("no loaded library holds the given address");
  QEL_ASSIGN_OR_RETURN(const std::vector<void**> slots, socketpair_slots(*search.found));
  auto* const routed = reinterpret_cast<void*>(&routed_socketpair);
  for (void** slot : slots) {
    void* const current = std::atomic_ref<void*>(*slot).load(std::memory_order_acquire);
    // Slots already pointing at the router are skipped, so routing the same library again changes
    // nothing.
    if (current == routed) continue;
    // A slot the loader has not filled yet points into the library itself.
    void* const target = search.found->holds(reinterpret_cast<std::uintptr_t>(current))
                             ? ::dlsym(RTLD_DEFAULT, "socketpair")
                             : current;
    // A failure here returns with the slots before this one already rerouted.
    if (target == nullptr) return std::string("socketpair() cannot be found");
    SocketPairCall unset = nullptr;
    // Only the first target is recorded; later slots, in this library or another, leave
    // g_socketpair as it is.
    g_socketpair.compare_exchange_strong(unset, reinterpret_cast<SocketPairCall>(target));
    QEL_TRY(write_slot(*search.found, slot, routed));
  }
  return {};
}

// The count is per thread, so a scope on another thread does not make this thread's pairs
// close-on-exec.
OwnSocketPairs::OwnSocketPairs() noexcept { ++t_own_socket_pairs; }

OwnSocketPairs::~OwnSocketPairs() { --t_own_socket_pairs; }

}  // namespace qel::platform
