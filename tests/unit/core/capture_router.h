// Test helper: a fresh engine per test with a high-priority router that
// records everything printed to chosen logical names.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "core/engine.h"
#include "core/router.h"

namespace capture {

// Router callbacks carry no context, so the captured text lives here.
inline std::set<std::string> &Names() {
  static std::set<std::string> names;
  return names;
}
inline std::map<std::string, std::string> &Texts() {
  static std::map<std::string, std::string> texts;
  return texts;
}

inline int Query(const char *logicalName) { return logicalName != nullptr && Names().count(logicalName) ? 1 : 0; }
inline int Print(const char *logicalName, const char *text) {
  Texts()[logicalName] += text;
  return 1;
}

} // namespace capture

class CaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    capture::Names().clear();
    capture::Texts().clear();
    engine_ = CreateEngine();
    RegisterRouter("capture", 10000, capture::Query, capture::Print, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyEngine(engine_);
    capture::Names().clear();
  }
  // Starts capturing a logical name.
  void Capture(const std::string &logicalName) { capture::Names().insert(logicalName); }
  std::string Captured(const std::string &logicalName) { return capture::Texts()[logicalName]; }
  void ClearCaptured() { capture::Texts().clear(); }

  Engine *engine_ = nullptr;
};
