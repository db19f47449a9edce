// Creation, switching and destruction of engines.
#include "core/engine.h"

#include "core/atoms.h"
#include "core/memory.h"
#include "core/router.h"
#include "core/scanner.h"
#include "engine/agenda.h"
#include "engine/engine.h"
#include "engine/ruledef.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/constrnt.h"
#include "functions/profile.h"
#include "procedural/dffnxfun.h"
#include "procedural/globldef.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"
#include "rules/network.h"
#include "rules/pattern.h"

namespace orvex_detail {
thread_local constinit Engine *currentEngine = nullptr;
}

Engine *SetCurrentEngine(Engine *engine) {
  Engine *previous = orvex_detail::currentEngine;
  orvex_detail::currentEngine = engine;
  return previous;
}

Engine *CreateEngine() {
  Engine *engine = new Engine();
  SetCurrentEngine(engine);
  InitializeMemoryPools();
  InitializeAtomTables();
  InitializeDefaultRouters();
  return engine;
}

void DestroyEngine(Engine *engine) {
  if (engine == nullptr)
    return;
  Engine *previous = SetCurrentEngine(engine);
  // Later subsystems first, the runtime core last.
  TeardownRuleRun();
  TeardownAgenda();
  // The network goes before the facts and rules it links: it unhooks the
  // facts from their matches and the rules from their joins itself.
  TeardownNetwork();
  // Constructs go with their modules in any order, as in a clear:
  // references between them no longer count.
  engine->constructs.clearInProgress = 1;
  TeardownPatterns();
  // Values kept across commands may name facts; the facts' busy counts must
  // still be there when they let go.
  FlushBindList();
  ReleaseDefglobalValues();
  // Fact records go before the templates they name.
  TeardownFacts();
  TeardownDefmodules();
  // The rules went with their modules; the network was released above.
  TeardownDefrules();
  // Modules free the templates they hold; the template data goes after.
  TeardownDeftemplates();
  TeardownDefglobals();
  TeardownDeffunctions();
  TeardownProfiler();
  TeardownConstructs();
  TeardownWatch();
  TeardownFileCommands();
  TeardownCommandLine();
  TeardownProceduralFunctions();
  TeardownProcedurePrimitives();
  TeardownExpressionParser();
  TeardownConstraints();
  TeardownExpressionData();
  TeardownFunctionRegistry();
  TeardownScanner();
  TeardownRouters();
  TeardownMultifields();
  TeardownAtomTables();
  TeardownMemoryPools();
  SetCurrentEngine(previous == engine ? nullptr : previous);
  delete engine;
}
