// Shared helpers of the host tests: an engine made current for the test and
// a router that captures chosen logical names into the engine's host data.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "orvex.h"

struct CapturedOutput {
  std::vector<std::string> names;
  std::string text;
};

inline int CaptureQuery(const char *logicalName) {
  auto *capture = static_cast<CapturedOutput *>(GetHostData());
  if (capture == nullptr) return 0;
  for (const std::string &name : capture->names)
    if (name == logicalName) return 1;
  return 0;
}

inline int CapturePrint(const char *, const char *text) {
  static_cast<CapturedOutput *>(GetHostData())->text += text;
  return 1;
}

// A fully initialised engine, current on the calling thread while the
// object lives, with a capture router on the given names.
class HostEngine {
public:
  explicit HostEngine(std::vector<std::string> names = {"stdout", "werror"}) {
    previous_ = SetCurrentEngine(nullptr);
    engine_ = CreateEngine();
    InitializeEngine();
    capture_.names = std::move(names);
    SetHostData(&capture_);
    RegisterRouter("host-capture", 30, CaptureQuery, CapturePrint, nullptr, nullptr, nullptr);
  }
  ~HostEngine() {
    DestroyEngine(engine_);
    SetCurrentEngine(previous_);
  }
  HostEngine(const HostEngine &) = delete;
  HostEngine &operator=(const HostEngine &) = delete;

  Engine *engine() const { return engine_; }
  // Everything captured so far; the capture starts again empty.
  std::string Take() {
    std::string text;
    text.swap(capture_.text);
    return text;
  }

private:
  Engine *previous_ = nullptr;
  Engine *engine_ = nullptr;
  CapturedOutput capture_;
};
