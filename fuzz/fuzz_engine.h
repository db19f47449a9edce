// Shared set-up of the fuzz targets: a fresh, fully initialised engine per
// input whose console output is swallowed, whose "stdin" is at end of input
// and whose exit command does not end the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Engine;

// Creates and initialises an engine that is current until the scope ends,
// then destroys it.
class FuzzEngine {
public:
  FuzzEngine();
  ~FuzzEngine();
  FuzzEngine(const FuzzEngine &) = delete;
  FuzzEngine &operator=(const FuzzEngine &) = delete;

private:
  Engine *engine_;
  Engine *previous_;
};

// True when the text would call something that reaches outside the scratch
// folder the fuzzer runs in (file removal, renaming, paths) or that loops
// for as long as the text asks; such inputs are skipped.
bool TouchesTheOutsideWorld(const std::string &text);

// True when a format directive in the text asks for a field of a million
// characters or more: the engine builds it as asked, which only measures
// the machine's memory.
bool AsksForAHugeField(const std::string &text);

// Writes the bytes to a file of this process in the working folder and
// returns its name.
std::string WriteScratchFile(const char *stem, const uint8_t *data, size_t size);
