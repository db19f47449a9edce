// Fuzz target: any bytes loaded as a file of constructs in a fresh engine.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_engine.h"
#include "toplevel/constrct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (TouchesTheOutsideWorld(text) || AsksForAHugeField(text)) return 0;
  std::string file = WriteScratchFile("load-fuzz", data, size);
  {
    FuzzEngine engine;
    LoadConstructsFromFile(file.c_str());
  }
  std::remove(file.c_str());
  return 0;
}
