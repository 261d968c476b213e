// What every fuzz target checks of a message it gets back: one line, short enough to read.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline void CheckMessage(const std::string& message, std::size_t maxChars = 600) {
  if (message.find('\n') != std::string::npos || message.size() > maxChars) {
    std::fprintf(stderr, "message of %zu characters, or not one line: %.300s\n", message.size(), message.c_str());
    std::abort();
  }
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace fuzz
