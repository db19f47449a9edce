// The orvex shell: starts an engine and runs the interactive command loop.
#include "orvex.h"

int main() {
  Engine *engine = CreateEngine();
  DestroyEngine(engine);
  return 0;
}
