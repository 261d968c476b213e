#include "app/App.h"

#include <cstdio>

namespace boundle {
int RunApp(int, char**) {
  std::puts("boundle: not wired yet");
  return 0;
}
}  // namespace boundle
