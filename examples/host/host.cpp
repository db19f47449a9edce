// An example host: embeds the engine, adds a function and a router of its
// own, loads a construct file, resets, runs, asserts a fact from the host,
// runs again and prints what the engine wrote on "stdout".
#include <cstdio>
#include <cstring>
#include <string>

#include "orvex.h"

namespace {

// The host's state.  Routers receive no context, so the router finds it
// through the engine's host data.
struct Capture {
  std::string text;
};

int CaptureQuery(const char *logicalName) { return std::strcmp(logicalName, "stdout") == 0; }

int CapturePrint(const char *, const char *text) {
  static_cast<Capture *>(GetHostData())->text += text;
  return 1;
}

// (price <product> <quantity>): the price of a quantity of a product.
double PriceFunction() {
  const char *product = RtnLexeme(1);
  long quantity = RtnLong(2);
  double unitPrice = std::strcmp(product, "widget") == 0 ? 2.5 : 4.0;
  return unitPrice * static_cast<double>(quantity);
}

} // namespace

int main(int argc, char *argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s constructs-file\n", argv[0]);
    return 2;
  }
  Engine *engine = InitializeEngine();
  Capture capture;
  SetHostData(&capture);
  // Exactly two arguments: a symbol, then an integer.
  RegisterFunctionWithRestrictions("price", 'd', AsRoutine(PriceFunction), "PriceFunction", "22*wi");
  RegisterRouter("capture", 30, CaptureQuery, CapturePrint, nullptr, nullptr, nullptr);

  if (LoadConstructsFromFile(argv[1]) != 1) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  PerformReset();
  long firstRun = Run(-1);
  if (AssertString("(order widget 3)") == nullptr) {
    std::fprintf(stderr, "assert failed\n");
    return 1;
  }
  long secondRun = Run(-1);
  RemoveRouter("capture");

  std::printf("rules fired: %ld, then %ld\n", firstRun, secondRun);
  std::printf("captured:\n%s", capture.text.c_str());
  DestroyEngine(engine);
  return 0;
}
