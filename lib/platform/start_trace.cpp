#include "platform/start_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tarno::platform {
namespace {

long long boot_ms_now() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The process's start in milliseconds since boot (field 22 of
// /proc/self/stat, in clock ticks); the first call's time when unreadable.
long long process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  const long ticks = sysconf(_SC_CLK_TCK);
  if (close == std::string::npos || ticks <= 0) return boot_ms_now();
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return std::strtoll(field.c_str(), nullptr, 10) * 1000 / ticks;
  }
  return boot_ms_now();
}

}  // namespace

bool start_trace_on() {
  static const bool on = [] {
    const char* value = std::getenv("TARNOBOOKS_TRACE_START");
    return value && std::strcmp(value, "1") == 0;
  }();
  return on;
}

void start_trace(std::string_view stage) {
  if (!start_trace_on()) return;
  static const long long started = process_start_ms();
  std::fprintf(stderr, "start: %lld %.*s\n", boot_ms_now() - started, static_cast<int>(stage.size()), stage.data());
}

}  // namespace tarno::platform
