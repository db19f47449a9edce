// Engine set-up shared by the fuzz targets.
#include "fuzz_engine.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/router.h"
#include "toplevel/setup.h"

namespace {

// QueryConsole claims exactly these logical names; output to them is dropped and reads from them
// report end of input.
constexpr const char *kConsoleNames[] = {"stdin", "stdout", "t", "wdisplay", "wdialog",
                                         "werror", "wwarning", "wtrace", "worvex"};

int QueryConsole(const char *logicalName) {
  for (const char *name : kConsoleNames) {
    if (std::strcmp(name, logicalName) == 0) return 1;
  }
  return 0;
}
int SwallowText(const char *, const char *) { return 1; }
int EndOfInput(const char *) { return EOF; }
int RefuseUngetc(int, const char *) { return EOF; }
void StayAlive(int) {}

}  // namespace

FuzzEngine::FuzzEngine() : engine_(CreateEngine()), previous_(nullptr) {
  previous_ = SetCurrentEngine(engine_);
  // InitializeEngine creates an engine when none is current, so engine_ has to be current by now.
  InitializeEngine();
  RegisterRouter("fuzz-console", 100, QueryConsole, SwallowText, EndOfInput, RefuseUngetc, nullptr);
  CurrentEngine().routers.terminateProcess = StayAlive;
}

FuzzEngine::~FuzzEngine() {
  DestroyEngine(engine_);
  SetCurrentEngine(previous_);
}

// The words match as plain substrings, so a harmless symbol such as "removed" also gets the input
// skipped.
bool TouchesTheOutsideWorld(const std::string &text) {
  static constexpr const char *kWords[] = {"remove", "rename", "system", "while", "loop-for-count", ".."};
  for (const char *word : kWords) {
    if (text.find(word) != std::string::npos) return true;
  }
  // A slash is division when a delimiter follows it; anything else may be
  // a path.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    // A slash that ends the text counts as division: "(/ 6 2)" passes, while "a/b" is rejected.
    char next = i + 1 < text.size() ? text[i + 1] : ' ';
    if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != ')' && next != '(') return true;
  }
  return false;
}

bool AsksForAHugeField(const std::string &text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // strchr also finds the terminating NUL of its set, hence the extra test that stops at a NUL
    // in the text.
    size_t j = i + 1;
    while (j < text.size() && std::strchr("-+ #0", text[j]) != nullptr && text[j] != '\0') ++j;
    // The first pass reads the width and steps over a dot, the second reads the precision. In
    // "%-12.1000000f" they count 2 and then 7 digits, so the text is rejected.
    for (int part = 0; part < 2; ++part) {
      size_t digits = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
      if (digits >= 7) return true;
      if (j < text.size() && text[j] == '.') ++j;
    }
  }
  return false;
}

// The process id keeps parallel fuzzing processes apart; within one process, each call with the
// same stem overwrites the previous file.
std::string WriteScratchFile(const char *stem, const uint8_t *data, size_t size) {
  std::string name = std::string(stem) + "-" + std::to_string(static_cast<long>(getpid())) + ".tmp";
  FILE *stream = std::fopen(name.c_str(), "wb");
  if (stream == nullptr) return name;
  if (size > 0) std::fwrite(data, 1, size, stream);
  std::fclose(stream);
  return name;
}
