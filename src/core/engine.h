// The engine object: one data record per subsystem, declared in start-up
// order.  Built-in routines reach their engine through the current engine,
// a thread-local pointer; every other piece of state lives in here.
#pragma once

#include "core/atoms.h"
#include "core/memory.h"
#include "core/router.h"
#include "core/scanner.h"
#include "core/values.h"
#include "engine/agenda.h"
#include "engine/ruledef.h"
#include "engine/engine.h"
#include "eval/expressn.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "facts/constrnt.h"
#include "facts/dffctdef.h"
#include "facts/factmngr.h"
#include "functions/mathfun.h"
#include "functions/miscfun.h"
#include "functions/multifun.h"
#include "functions/profile.h"
#include "functions/strngfun.h"
#include "procedural/prccode.h"
#include "procedural/dffnxfun.h"
#include "procedural/globldef.h"
#include "procedural/prcdrfun.h"
#include "facts/tmpltdef.h"
#include "rules/network.h"
#include "rules/pattern.h"
#include "rules/rulepsr.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"
#include "toplevel/filecom.h"
#include "toplevel/moduldef.h"
#include "toplevel/watch.h"

struct Engine {
  Engine() = default;
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  MemoryData memory;
  AtomData atoms;
  MultifieldData multifields;
  RouterData routers;
  ScannerData scanner;
  PrettyPrintData prettyPrint;
  FunctionRegistryData functions;
  MathFunctionData mathFunctions;
  ConstraintData constraints;
  EvaluationData evaluation;
  ExpressionParserData expressionParser;
  ProceduralFunctionData procedural;
  ProceduralPrimitiveData procedurePrimitives;
  StringFunctionData stringFunctions;
  MultifieldFunctionData multifieldFunctions;
  CommandLineData commandLine;
  FileCommandData files;
  WatchData watch;
  ConstructData constructs;
  DefmoduleData modules;
  DeffactsData deffactsData;
  DeftemplateData templates;
  FactData facts;
  NetworkData network;
  PatternData patterns;
  RuleParseData ruleParse;
  DefruleData defrules;
  AgendaData agenda;
  RuleRunData ruleRun;
  MiscFunctionData miscFunctions;
  ProfileData profile;
  DeffunctionData deffunctions;
  DefglobalData defglobals;

  // Set once InitializeEngine has completed.
  int initialized = 0;
};

namespace orvex_detail {
extern thread_local constinit Engine *currentEngine;
}

// The engine of the calling thread.
inline Engine &CurrentEngine() { return *orvex_detail::currentEngine; }
inline Engine *CurrentEnginePointer() { return orvex_detail::currentEngine; }
// TRUE and FALSE of the current engine, read in place: the hot paths of
// the evaluator and the procedural functions use these rather than the
// atom tables' TrueSymbol and FalseSymbol calls.
inline symbolHashNode *CurrentTrueSymbol() { return CurrentEngine().atoms.trueSymbol; }
inline symbolHashNode *CurrentFalseSymbol() { return CurrentEngine().atoms.falseSymbol; }
// Makes an engine current for the calling thread; returns the previous one.
Engine *SetCurrentEngine(Engine *engine);

// Creates an engine with its runtime core (pools, atoms, routers) ready and
// makes it current.  The full start-up sequence is InitializeEngine.
Engine *CreateEngine();
// Releases everything the engine holds.  If it was current, no engine is
// current afterwards.
void DestroyEngine(Engine *engine);

// Scoped switch of the current engine.
class EngineScope {
public:
  explicit EngineScope(Engine *engine) : previous_(SetCurrentEngine(engine)) {}
  ~EngineScope() { SetCurrentEngine(previous_); }
  EngineScope(const EngineScope &) = delete;
  EngineScope &operator=(const EngineScope &) = delete;

private:
  Engine *previous_;
};
