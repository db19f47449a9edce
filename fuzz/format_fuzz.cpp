// Fuzz target: any text used as the control string of format, with one
// argument of every kind to consume.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_engine.h"
#include "toplevel/commline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (AsksForAHugeField(std::string(reinterpret_cast<const char *>(data), size))) return 0;
  std::string command = "(format nil \"";
  for (size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (c == '\0') break;
    if (c == '"' || c == '\\') command += '\\';
    command += c;
  }
  command += "\" 42 -7 3.5 1e300 abc \"text\" (create$ a 1 2.0) [instance])";
  FuzzEngine engine;
  ExecuteCommandText(command.c_str(), true);
  return 0;
}
