// The scalar-map index's hash multiplier: drawn once per process from the operating system.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define VEXTREL_HAS_GETRANDOM 1
#endif

#include "scalar_map.h"

namespace vextrel::map_hash {
namespace {

// Fills the value from getrandom(), or reports false where the call is missing or fails.
// GRND_NONBLOCK, as CPython does for its hash seed: early in boot, before the kernel's pool is
// ready, the call fails at once instead of blocking an import, and /dev/urandom is read instead.
bool from_getrandom(std::uint64_t& value) {
#ifdef VEXTREL_HAS_GETRANDOM
  for (;;) {
    const ssize_t got = getrandom(&value, sizeof value, GRND_NONBLOCK);
    if (got == static_cast<ssize_t>(sizeof value)) return true;  // requests of 256 bytes or less are never short
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
#else
  (void)value;
  return false;
#endif
}

bool from_urandom(std::uint64_t& value) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t got = read(fd, bytes + filled, sizeof value - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  close(fd);
  return filled == sizeof value;
}

// When neither source answers (a sandbox that forbids getrandom and has no /dev), what this
// process alone has: the clocks to the nanosecond, the addresses address-space randomisation gave
// its stack, its code and its statics, and its process id. None of these is secret from the
// machine, but a sender of data cannot see them, and they differ from process to process. A
// fixed value would hand every such process the same attackable hash again, and failing the call
// or the import would break conversions for a defence of speed only: the seed never changes a
// result.
std::uint64_t from_process_state() {
  static const int anchor = 0;
  const int local = 0;
  std::uint64_t x = mix(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  x = mix(x ^ static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  x = mix(x ^ reinterpret_cast<std::uintptr_t>(&local));
  x = mix(x ^ reinterpret_cast<std::uintptr_t>(&anchor));
  x = mix(x ^ reinterpret_cast<std::uintptr_t>(&from_process_state));
  return mix(x ^ static_cast<std::uint64_t>(getpid()));
}

std::uint64_t draw_multiplier() {
  std::uint64_t value = 0;
  if (!from_getrandom(value) && !from_urandom(value)) value = from_process_state();
  return value | 1;  // a multiply-shift hash needs an odd multiplier
}

}  // namespace

std::uint64_t process_multiplier() {
  static const std::uint64_t multiplier = draw_multiplier();  // thread-safe one-time initialisation
  return multiplier;
}

}  // namespace vextrel::map_hash
