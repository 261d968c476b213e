// The input-script parser: any bytes as a script. Either actions sorted by time, each at a finite
// time of 0 or more, or one short line naming the script and the line.
#include <cmath>
#include <cstdint>
#include <string>

#include "app/InputScript.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto script = boundle::InputScript::Parse(text, "fuzz.txt", &error);
  if (!script) {
    fuzz::CheckMessage(error, 400);
    if (error.rfind("fuzz.txt:", 0) != 0) fuzz::Fail("the message does not name the script");
    return 0;
  }
  double last = 0.0;
  for (const auto& a : script->actions) {
    if (!std::isfinite(a.at) || a.at < 0 || a.at < last) fuzz::Fail("actions out of order or at a bad time");
    last = a.at;
  }
  return 0;
}
