/*
 * Appends a line per step to a file named by an environment variable, read once at the first call;
 * if it is unset, empty or cannot be opened, tracing stays off until the process ends.
 */
#include "shell/app/bridge_trace.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace qx::shell {
namespace {

FILE* trace_file() {
  static FILE* file = [] {
    const char* path = g_getenv("QX_BRIDGE_TRACE");
    return path && *path ? std::fopen(path, "a") : nullptr;
  }();
  return file;
}

}  // namespace

void bridge_trace(std::string_view step, std::string_view detail) {
  FILE* file = trace_file();
  if (!file) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  static std::mutex lock;
  std::lock_guard hold(lock);
  // Lengths are passed because a string_view need not be null-terminated.
  std::fprintf(file, "%.3f %ld %.*s %.*s\n", ms, static_cast<long>(syscall(SYS_gettid)),
               static_cast<int>(step.size()), step.data(), static_cast<int>(detail.size()), detail.data());
  std::fflush(file);
}

}  // namespace qx::shell
