// Preloaded into tolvi by the benchmarks: writes "ready NANOSECONDS" (CLOCK_MONOTONIC) to
// standard error when the page's first shell_ready reaches the native side, the moment the
// bare window's first script is timed at. The program itself is unchanged.

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The web processes are started later: they must not load the probe too.
__attribute__((constructor)) void leave_children_alone() {
  ::unsetenv("LD_PRELOAD");
}

std::atomic<bool> reported{false};

}  // namespace

extern "C" char* jsc_value_to_json(void* value, unsigned indent) {
  using Real = char* (*)(void*, unsigned);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "jsc_value_to_json"));
  char* json = real(value, indent);
  if (json && std::strstr(json, "\"shell_ready\"") && !reported.exchange(true)) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "ready %lld\n",
                 static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    std::fflush(stderr);
  }
  return json;
}
