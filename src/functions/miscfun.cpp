// Miscellaneous functions: gensym, random numbers, time, system, the memory
// commands, options, apropos and the registry introspection functions.
#include "functions/miscfun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/engine.h"
#include "core/memory.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/exprnpsr.h"
#include "eval/extnfunc.h"
#include "functions/profile.h"

namespace {

// Looks the state up through the current engine on each call, so the gensym counter and the
// generator state belong to an engine and not to the process.
MiscFunctionData &Data() { return CurrentEngine().miscFunctions; }

// The counter advances for rejected candidates too, so a name is not tried twice unless setgen
// moves the counter back. Without unique the loop body runs once and may return a symbol that
// already exists. With unique, a counter at 5 and gen5 already interned, the result is gen6 and
// the counter ends at 7.
symbolHashNode *GenerateSymbol(bool unique) {
  MiscFunctionData &data = Data();
  // The prefix, the 20 characters of the longest 64-bit long and the terminator need 24 bytes, so
  // the text is not cut off.
  char text[32];
  do {
    std::snprintf(text, sizeof text, "gen%ld", data.gensymCounter);
    data.gensymCounter++;
  } while (unique && LookupSymbol(text) != nullptr);
  return InternSymbol(text);
}

// Fixed text, printed by OptionsCommand in this order. No entry is computed from the engine's
// state, so a line changes only when it is edited here. Two leading spaces set an entry below the
// construct or system it belongs to.
const char *const kOptionLines[] = {
    "Machine type: Generic \n",
    "Defrule construct is ON\n",
    "  Conflict resolution strategies are ON\n",
    "  Dynamic salience is ON\n",
    "  Incremental reset is ON\n",
    "  Logical dependencies (truth maintenance) are ON\n",
    "Defmodule construct is ON\n",
    "Deftemplate construct is ON\n",
    "  Deffacts construct is ON\n",
    "Defglobal construct is ON\n",
    "Deffunction construct is ON\n",
    "Defgeneric/Defmethod constructs are ON\n",
    "  Imperative methods are ON\n",
    "Object System is ON\n",
    "  Definstances construct is ON\n",
    "  Imperative (around/shadowed) message-handlers are ON\n",
    "  Auxiliary (before/after) message-handlers are ON\n",
    "  Instance-set queries are ON\n",
    "  Direct pattern-matching on instances is ON\n",
    "  Binary loading of instances is ON\n",
    "  Binary saving of instances is ON\n",
    "Extended math package is ON\n",
    "Text processing package is ON\n",
    "Help system is ON\n",
    "Bload capability is BLOAD AND BSAVE\n",
    "EMACS Editor is OFF\n",
    "Construct compiler is ON\n",
    "Basic I/O is ON\n",
    "Extended I/O is ON\n",
    "String function package is ON\n",
    "Multifield function package is ON\n",
    "Debugging functions are ON\n",
    "Block memory is OFF\n",
    "Window Interface flag is OFF\n",
    "Short link names are OFF\n",
    "Developer flag is OFF\n",
    "Run time module is OFF\n",
};

// The returns code has to agree with the C++ signature of the routine: 'l' goes with long, 'd'
// with double, 'b' with int, 'w' and 's' with a symbol pointer, and 'm' with a routine that fills
// in a DATA_VALUE.
const FunctionRow kMiscRows[] = {
    {.name = "gensym", .returns = 'w', .routine = AsRoutine(GensymFunction), .impl = "GensymFunction",
     .restrictions = "00"},
    {.name = "gensym*", .returns = 'w', .routine = AsRoutine(GensymStarFunction), .impl = "GensymStarFunction",
     .restrictions = "00"},
    {.name = "setgen", .returns = 'l', .routine = AsRoutine(SetgenFunction), .impl = "SetgenFunction",
     .restrictions = "11i"},
    {.name = "system", .returns = 'v', .routine = AsRoutine(gensystem), .impl = "gensystem", .restrictions = "1*k"},
    {.name = "time", .returns = 'd', .routine = AsRoutine(gentime), .impl = "gentime", .restrictions = "00"},
    {.name = "random", .returns = 'l', .routine = AsRoutine(RandomFunction), .impl = "RandomFunction",
     .restrictions = "00"},
    {.name = "seed", .returns = 'v', .routine = AsRoutine(SeedFunction), .impl = "SeedFunction",
     .restrictions = "11i"},
    {.name = "conserve-mem", .returns = 'v', .routine = AsRoutine(ConserveMemCommand), .impl = "ConserveMemCommand",
     .restrictions = "11w"},
    {.name = "release-mem", .returns = 'l', .routine = AsRoutine(ReleaseMemCommand), .impl = "ReleaseMemCommand",
     .restrictions = "00"},
    {.name = "mem-used", .returns = 'l', .routine = AsRoutine(MemUsedCommand), .impl = "MemUsedCommand",
     .restrictions = "00"},
    {.name = "mem-requests", .returns = 'l', .routine = AsRoutine(MemRequestsCommand), .impl = "MemRequestsCommand",
     .restrictions = "00"},
    {.name = "options", .returns = 'v', .routine = AsRoutine(OptionsCommand), .impl = "OptionsCommand",
     .restrictions = "00"},
    {.name = "set-sequence-operator-recognition", .returns = 'b', .routine = AsRoutine(SetSORCommand),
     .impl = "SetSORCommand", .restrictions = "11w"},
    {.name = "get-sequence-operator-recognition", .returns = 'b', .routine = AsRoutine(GetSORCommand),
     .impl = "GetSequenceOperatorRecognition", .restrictions = "00"},
    {.name = "get-function-restrictions", .returns = 's', .routine = AsRoutine(GetFunctionRestrictions),
     .impl = "GetFunctionRestrictions", .restrictions = "11w"},
    {.name = "apropos", .returns = 'v', .routine = AsRoutine(AproposCommand), .impl = "AproposCommand",
     .restrictions = "11w"},
    {.name = "get-function-list", .returns = 'm', .routine = AsRoutine(GetFunctionListFunction),
     .impl = "GetFunctionListFunction", .restrictions = "00"},
};

}  // namespace

void RegisterMiscFunctions() { RegisterFunctionRows(kMiscRows); }

symbolHashNode *GensymFunction() { return GenerateSymbol(false); }
symbolHashNode *GensymStarFunction() { return GenerateSymbol(true); }

// Returns the new counter on success and the unchanged one when the argument is rejected. The
// value is used as it stands by the next gensym: after setgen with 10 the next symbol is gen10.
long SetgenFunction() {
  DATA_VALUE argument;
  if (CheckArgumentType("setgen", 1, INTEGER, &argument) == 0) return Data().gensymCounter;
  long value = ValueToInteger(argument.value);
  if (value < 1) {
    ReportArgumentType("setgen", 1, "number (greater than or equal to 1)");
    SetEvaluationError(1);
    return Data().gensymCounter;
  }
  Data().gensymCounter = value;
  return value;
}

// The arguments are checked and joined, but no command is ever run.
void gensystem() {
  std::string commandLine;
  int count = ArgumentCount();
  for (int i = 1; i <= count; i++) {
    DATA_VALUE argument;
    RtnUnknown(i, &argument);
    // The first argument of another type ends the call, so the arguments after it are not
    // evaluated.
    if (argument.type != SYMBOL && argument.type != STRING) {
      SetHaltExecution(1);
      SetEvaluationError(1);
      ReportArgumentTypeByRestriction("system", i);
      return;
    }
    commandLine += ValueToString(argument.value);
  }
  RouterPrint(WDIALOG, "System function not fully defined for this system.\n");
}

double gentime() { return ProfileClock(); }

// The state only moves by a constant step, and the mixing works on the copy in z, so the result
// never feeds back into the state. Because the step is odd, the state runs through all 2^64 values
// before it repeats.
int NextRandom() {
  // splitmix64: every state is followed by a well-mixed value.
  uint64_t z = (CurrentEngine().miscFunctions.randomState += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Dropping 33 bits leaves the upper 31, so the cast to int cannot give a negative number.
  return static_cast<int>(z >> 33);
}

// Zero works as a seed like any other number, because NextRandom adds its step before it mixes.
void SeedRandom(uint64_t seed) { CurrentEngine().miscFunctions.randomState = seed; }

long RandomFunction() {
  // A wrong argument count is reported, but a number is still drawn and the generator moves on.
  if (ArgumentCount() != 0) ReportArgumentCount("random", EXACTLY, 0);
  return NextRandom();
}

void SeedFunction() {
  DATA_VALUE argument;
  if (CheckArgumentType("seed", 1, INTEGER, &argument) == 0) return;
  // Going through int64_t extends the sign even where long has 32 bits, so a seed of -1 becomes
  // 2^64 - 1 on each platform.
  SeedRandom(static_cast<uint64_t>(static_cast<int64_t>(ValueToInteger(argument.value))));
}

void ConserveMemCommand() {
  DATA_VALUE argument;
  if (CheckArgumentType("conserve-mem", 1, SYMBOL, &argument) == 0) return;
  const char *word = ValueToString(argument.value);
  // The comparison is case-sensitive: a word such as ON ends in the error branch and leaves the
  // mode as it was.
  if (std::strcmp(word, "on") == 0) {
    SetConserveMode(1);
  } else if (std::strcmp(word, "off") == 0) {
    SetConserveMode(0);
  } else {
    ReportArgumentType("conserve-mem", 1, "symbol with value on or off");
    SetEvaluationError(1);
  }
}

// Given arguments, this command returns 0 and releases nothing, without setting an error itself.
// The two counters below treat extra arguments the same way.
long ReleaseMemCommand() {
  if (ArgumentCount() != 0) return 0;
  return ReleasePooledMemory(-1, 0);
}
long MemUsedCommand() { return ArgumentCount() != 0 ? 0 : BytesAllocated(); }
long MemRequestsCommand() { return ArgumentCount() != 0 ? 0 : AllocationCount(); }

void OptionsCommand() {
  if (ArgumentCount() != 0) return;
  for (const char *line : kOptionLines) RouterPrint(WDISPLAY, line);
}

int SetSORCommand() {
  DATA_VALUE argument;
  // Read before the argument is evaluated, so the result is the setting in force when the call
  // began.
  int old = GetSequenceOperatorRecognition();
  if (CheckArgumentType("set-sequence-operator-recognition", 1, SYMBOL, &argument) == 0) return old;
  // Symbols are interned, so comparing pointers is enough. Any symbol except the false symbol
  // switches recognition on.
  SetSequenceOperatorRecognition(argument.value != FalseSymbol());
  return old;
}

int GetSORCommand() { return GetSequenceOperatorRecognition(); }

symbolHashNode *GetFunctionRestrictions() {
  DATA_VALUE argument;
  if (CheckArgumentType("get-function-restrictions", 1, SYMBOL, &argument) == 0) return InternSymbol("");
  const char *name = ValueToString(argument.value);
  FunctionDefinition *function = LookupFunction(name);
  if (function == nullptr) {
    ReportItemNotFound("function", name);
    SetEvaluationError(1);
    return InternSymbol("");
  }
  // A function registered without a restriction string is shown as 0**, which keeps it apart from
  // the empty symbol returned for a failed lookup.
  return InternSymbol(function->restrictions != nullptr ? function->restrictions : "0**");
}

void AproposCommand() {
  DATA_VALUE argument;
  if (CheckArgumentType("apropos", 1, SYMBOL, &argument) == 0) return;
  const char *text = ValueToString(argument.value);
  size_t length = std::strlen(text);
  size_t common = 0;
  // Each symbol found is passed back as the place to go on from, and nullptr starts the search.
  // The length is measured once, since the text stays the same throughout.
  for (symbolHashNode *s = NextSymbolMatch(text, length, nullptr, true, &common); s != nullptr;
       s = NextSymbolMatch(text, length, s, true, &common)) {
    RouterPrint(WDISPLAY, s->contents);
    RouterPrint(WDISPLAY, "\n");
  }
}

// Walks the registry twice, first to size the multifield and then to fill it, so the list must not
// change between the two loops.
void GetFunctionListFunction(DATA_VALUE *result) {
  long count = 0;
  for (FunctionDefinition *f = FunctionListHead(); f != nullptr; f = f->next) count++;
  multifield *list = NewEphemeralMultifield(count);
  long i = 0;
  for (FunctionDefinition *f = FunctionListHead(); f != nullptr; f = f->next, i++) {
    SetMFType(list, i, SYMBOL);
    // The name is stored without interning because callName already holds a symbol value.
    SetMFValue(list, i, f->callName);
  }
  result->type = MULTIFIELD;
  result->value = list;
  result->begin = 0;
  // The end index is inclusive: three functions give 0 to 2, and an empty registry would give -1,
  // an empty multifield.
  result->end = static_cast<int32_t>(count - 1);
}
