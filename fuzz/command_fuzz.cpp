// Fuzz target: text executed as commands in a fresh engine.  NUL bytes
// separate the commands of one input, so that later commands can use what
// earlier ones defined.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_engine.h"
#include "toplevel/commline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (TouchesTheOutsideWorld(text) || AsksForAHugeField(text)) return 0;
  FuzzEngine engine;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    ExecuteCommandText(text.substr(start, end - start).c_str(), true);
    start = end + 1;
  }
  return 0;
}
