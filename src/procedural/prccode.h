// Procedure frames: parameter lists and bodies of procedural code, the
// rewriting of variable references into indexed parameter/local accesses,
// and the frame stack by which every body (deffunction, method,
// message-handler, rule actions) is called.
#pragma once

#include <cstdint>

#include "core/atoms.h"
#include "core/scanner.h"
#include "core/values.h"
#include "eval/expressn.h"

struct defmodule;

// Prints the words that follow "unbound in " (or follow "Execution halted
// during the actions of "), for example "deffunction foo.\n".
using ProcReporter = void (*)();
// Variable hook of a caller (rule left-hand-side variables, ?self): answers
// 1 (handled; keep the node as it now is), 0 (not mine) or -1 (error
// already reported).
using ProcVariableHook = int (*)(expr *node, void *userData);
// Bind hook: receives a bind call node; same answers; 1 removes the bound
// name from the parsed-local list.
using ProcBindHook = int (*)(expr *bindCall, void *userData);
// Name check of ReadParamList: returns nonzero (after printing its own
// message) when the name is not acceptable.
using ProcParamNameCheck = int (*)(const char *name);

// Arguments up to this count are kept inside the frame record; a call with
// more keeps them in a pooled block.
inline constexpr int kInlineProcArguments = 4;

// A frame of the procedure stack: the caller's state while a body runs and
// the body's arguments.  The record belongs to the code that runs the body
// (it usually lives in that code's stack frame) and stays where it is until
// the frame is left.
struct ProcFrame {
  DATA_VALUE *paramArray;
  int paramCount;
  expr *paramExpressions;
  DATA_VALUE *wildcardValue;  // the cached wildcard multifield (or null)
  int wildcardStart;
  ProcReporter unboundReporter;
  ProcFrame *next;
  // The body's own arguments: the inline room below or a pooled block.
  DATA_VALUE *arguments;
  int argumentCount;
  alignas(DATA_VALUE) unsigned char inlineArguments[kInlineProcArguments * sizeof(DATA_VALUE)];
};

// One entry of the parsed-local list: a name bound with bind in the body
// being parsed, and its static constraint.  The constraint slot stays null
// until constraint records exist.
struct ParsedLocal {
  symbolHashNode *name;
  void *constraints;
  ParsedLocal *next;
};

struct ProceduralPrimitiveData {
  // The empty multifield every wildcard without arguments shares.
  multifield *noParamValue = nullptr;
  DATA_VALUE *paramArray = nullptr;
  int paramCount = 0;
  expr *paramExpressions = nullptr;
  DATA_VALUE *wildcardValue = nullptr;
  int wildcardStart = 0;
  ProcReporter unboundReporter = nullptr;
  // Locals of the running body: the bound marker is extraInfo (TRUE or
  // FALSE symbol).
  DATA_VALUE *localArray = nullptr;
  int localCount = 0;
  expr *currentBody = nullptr;
  ProcFrame *frames = nullptr;
  ParsedLocal *parsedLocals = nullptr;
  // Resolves a global variable node (?*x*) into a defglobal reference at
  // parse time; installed by the defglobal subsystem.  Returns 1 on
  // success, 0 after reporting the error.
  int (*resolveGlobalReference)(expr *node) = nullptr;
  entityRecord paramEntity{};
  entityRecord wildParamEntity{};
  entityRecord getBindEntity{};
  entityRecord bindEntity{};
};

// Registers the four entity kinds and creates the no-argument multifield.
void InstallProcedurePrimitives();
void TeardownProcedurePrimitives();

expr *ReadParamList(const char *logicalName, token *theToken, expr *parameterList, symbolHashNode **wildcard,
                    int *minimum, int *maximum, int *error, ProcParamNameCheck nameCheck);
// Parses actions up to the closing ")" (left in the token for the caller)
// and returns the packed, resolved body, or null on error.
expr *ReadProcBody(const char *bodyKind, const char *logicalName, token *theToken, expr *parameters,
                   symbolHashNode *wildcard, ProcVariableHook variableHook, ProcBindHook bindHook, int *localCount,
                   void *userData);
// 0 success, 1 error, -1 error in a global-variable reference.
int ResolveProcVariables(const char *bodyKind, expr *actions, expr *parameters, symbolHashNode *wildcard,
                         ProcVariableHook variableHook, void *userData);
expr *MakeWildArgsRef(int index);

// Evaluates the arguments in the caller's frame and, when every one gives a
// value, makes `frame` the running frame with them as its parameters (true).
// Otherwise the error is reported, the evaluation error is set and no frame
// is entered (false).
bool EnterProcFrame(ProcFrame *frame, expr *arguments, int argumentCount, const char *calleeName,
                    const char *bodyKind, ProcReporter unboundReporter);
// Leaves the running frame, which is `frame`, and gives the caller's state
// back.
void LeaveProcFrame(ProcFrame *frame);
void RunProcBody(defmodule *module, expr *body, int localCount, DATA_VALUE *result, ProcReporter haltReporter);
void CollectWildArgs(DATA_VALUE *result, int start);
expr *ParamsAsExpressions();
void PrintProcArgs(const char *logicalName);

// The parsed-local list.
void ClearParsedBindNames();
int ParsedBindNamePosition(symbolHashNode *name);  // 1-based; 0 when absent
void *ParsedBindNameConstraints(symbolHashNode *name);
int CountParsedBindNames();
// Adds a name (or, for a name already listed, merges the constraint).
void AddParsedBindName(symbolHashNode *name, void *constraints);
// Removes a name; returns 1 when it was listed.
int RemoveParsedBindName(symbolHashNode *name);
// Detaches the whole list (for a nested body parsed with its own list) and
// puts a saved list back.
ParsedLocal *DetachParsedBindNames();
void SetParsedBindNames(ParsedLocal *list);

// The 32-bit word held by the bitmap value of the four kinds.
uint32_t ProcNodeWord(const expr *node);
inline constexpr uint32_t PackGetBindWord(uint32_t local, bool wildcard, uint32_t param) {
  return (local << 1) | (wildcard ? (1u << 16) : 0u) | (param << 17);
}
