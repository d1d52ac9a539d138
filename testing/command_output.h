#pragma once
// What a shell command prints (standard output, and standard error where the command sends it there), without
// its trailing line breaks: for tests that read back from outside the program, as a database's own client.

#include <cstdio>
#include <string>

namespace qx::test_support {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace qx::test_support
