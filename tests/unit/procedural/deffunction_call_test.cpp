// Deffunction calls and parameter reads as the evaluator dispatches them:
// the direct path and the profiled one count and report the same calls.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/capture_router.h"
#include "core/engine.h"
#include "core/router.h"
#include "toplevel/commline.h"
#include "toplevel/setup.h"

namespace {

class DeffunctionCallTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    InitializeEngine();
    Capture(WERROR);
    Capture(WDISPLAY);
  }
  void Run(const std::string &text) { ExecuteCommandText(text.c_str(), false); }

  // The entries column of the profile-info line whose name is the given
  // one; -1 when there is no such line.
  long Entries(const std::string &report, const std::string &name) {
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string first;
      long entries = -1;
      if (fields >> first && first == name && fields >> entries) return entries;
    }
    return -1;
  }
};

TEST_F(DeffunctionCallTest, ProfiledCallsAndParameterReadsAreEachCounted) {
  Run("(deffunction sq (?x) (* ?x ?x))");
  Run("(deffunction twice (?y) (+ (sq ?y) (sq ?y)))");
  Run("(set-profile-percent-threshold 0)");
  Run("(profile user-functions)");
  Run("(twice 3)");
  Run("(sq 4)");
  Run("(profile off)");
  ClearCaptured();
  Run("(profile-info)");
  std::string report = Captured(WDISPLAY);
  // Calls: twice once and sq three times; reads: ?y twice, ?x six times.
  struct Case {
    const char *name;
    long entries;
  };
  const Case cases[] = {{"PCALL", 4}, {"PROC_PARAM", 8}, {"*", 3}, {"+", 1}};
  for (const Case &c : cases) EXPECT_EQ(Entries(report, c.name), c.entries) << c.name << "\n" << report;
  EXPECT_EQ(Captured(WERROR), "");
}

TEST_F(DeffunctionCallTest, UnprofiledCallsAreNotCounted) {
  Run("(deffunction sq (?x) (* ?x ?x))");
  Run("(set-profile-percent-threshold 0)");
  Run("(profile user-functions)");
  Run("(sq 2)");
  Run("(profile off)");
  Run("(sq 5)");
  ClearCaptured();
  Run("(profile-info)");
  std::string report = Captured(WDISPLAY);
  EXPECT_EQ(Entries(report, "PCALL"), 1) << report;
  EXPECT_EQ(Entries(report, "PROC_PARAM"), 2) << report;
}

}  // namespace
