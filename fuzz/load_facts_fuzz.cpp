// Fuzz target: any bytes given to load-facts in a fresh engine that has a
// few templates and a rule, so that loaded facts also travel through the
// match network and the agenda.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_engine.h"
#include "toplevel/commline.h"

namespace {

constexpr const char *kKnowledge[] = {
    "(deftemplate person (slot name) (slot age (type INTEGER) (range 0 150) (default 0)) (multislot tags))",
    "(deftemplate point (slot x (type FLOAT INTEGER)) (slot y (allowed-symbols a b c)))",
    "(defrule adult (person (name ?n) (age ?a&:(> ?a 17))) (not (point (y a))) => (assert (adult ?n)))",
    "(defrule pair ?f <- (pair ?x ?y) (test (neq ?x ?y)) => (retract ?f))",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (AsksForAHugeField(std::string(reinterpret_cast<const char *>(data), size))) return 0;
  std::string file = WriteScratchFile("load-facts-fuzz", data, size);
  {
    FuzzEngine engine;
    for (const char *construct : kKnowledge) ExecuteCommandText(construct, false);
    ExecuteCommandText(("(load-facts \"" + file + "\")").c_str(), true);
    ExecuteCommandText("(run 50)", true);
    ExecuteCommandText("(facts)", true);
    ExecuteCommandText("(reset)", true);
  }
  std::remove(file.c_str());
  return 0;
}
