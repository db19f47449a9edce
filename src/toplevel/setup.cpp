// InitializeEngine: the fixed start-up order of the subsystems.
#include "toplevel/setup.h"

#include "core/engine.h"
#include "engine/agenda.h"
#include "engine/engine.h"
#include "engine/ruledef.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "facts/constrnt.h"
#include "facts/dffctdef.h"
#include "facts/factmngr.h"
#include "facts/tmpltdef.h"
#include "functions/iofun.h"
#include "functions/mathfun.h"
#include "functions/miscfun.h"
#include "functions/multifun.h"
#include "functions/profile.h"
#include "functions/strngfun.h"
#include "procedural/dffnxfun.h"
#include "procedural/globldef.h"
#include "procedural/prccode.h"
#include "procedural/prcdrfun.h"
#include "rules/network.h"
#include "toplevel/constrct.h"
#include "toplevel/filecom.h"
#include "toplevel/moduldef.h"
#include "toplevel/watch.h"

Engine *InitializeEngine() {
  Engine *engine = CurrentEnginePointer();
  if (engine == nullptr) engine = CreateEngine();
  if (engine->initialized) return engine;
  // Function libraries.
  RegisterProceduralFunctions();
  RegisterMiscFunctions();
  RegisterIOFunctions();
  RegisterPredicateFunctions();
  RegisterBasicMathFunctions();
  InitializeFileCommands();
  RegisterSortFunctions();
  InitializeWatch();
  RegisterMultifieldFunctions();
  RegisterStringFunctions();
  RegisterExtendedMathFunctions();
  RegisterProfileFunctions();
  InitializeSyntaxCheck();
  RegisterExpansionFunctions();
  InitializeConstraints();
  // Expression data needs and/or/eq/neq/not registered.
  InitExpressionData();
  InitializeConstructs();
  // Rules: the agenda and the run loop.
  InitializeAgenda();
  InitializeRuleRun();
  InitializeDefrules();
  // Construct kinds register here, in start-up order.
  InitializeDeffacts();
  InitializeDeffunctions();
  InitializeDefglobals();
  // Deftemplates with the fact manager.
  InitializeDeftemplates();
  InitializeFacts();
  // The match network plugs into the fact manager.
  InitializeNetwork();
  InitializeDefmodules();
  InstallProcedurePrimitives();
  NoteQuietFunctions();
  Clear();
  engine->initialized = 1;
  return engine;
}
