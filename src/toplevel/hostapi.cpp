// The host layer: the few operations of the public header that have no
// counterpart inside the engine (host data, host-owned values), the check
// that every public declaration names the library's own routine, and the
// entry points with C linkage for hosts written in C.
#include "orvex.h"

#include <type_traits>

#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "core/values.h"
#include "engine/engine.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "toplevel/commline.h"
#include "toplevel/constrct.h"
#include "toplevel/setup.h"
#if __has_include("facts/factcom.h")
#include "facts/factcom.h"
// AssertString depends on the facts headers, so its checks and its C entry are compiled just when
// factcom.h can be found. Their guards below must stay, or a build without that header stops at an
// undeclared name.
#define ORVEX_HAVE_ASSERT_STRING 1
#endif

// HostValueType hands the engine's type code to the host without translation, so the public
// constants must carry the same numbers as the engine's. If either side is renumbered, the build
// stops here instead of letting hosts misread types.
static_assert(ORVEX_FLOAT == FLOAT && ORVEX_INTEGER == INTEGER && ORVEX_SYMBOL == SYMBOL && ORVEX_STRING == STRING &&
              ORVEX_MULTIFIELD == MULTIFIELD && ORVEX_EXTERNAL_ADDRESS == EXTERNAL_ADDRESS &&
              ORVEX_FACT_ADDRESS == FACT_ADDRESS && ORVEX_INSTANCE_ADDRESS == INSTANCE_ADDRESS &&
              ORVEX_INSTANCE_NAME == INSTANCE_NAME && ORVEX_VOID == RVOID);

// The pointer goes into the engine that is current at the time of the call, so a host that
// switches engines has a separate slot in each. It is merely stored: nothing here copies or frees
// what it points to, and a second call overwrites the first.
void SetHostData(void *data) { CurrentEngine().commandLine.hostData = data; }
void *GetHostData() { return CurrentEngine().commandLine.hostData; }

// Gives the host a heap record that it owns and must hand back to DestroyHostValue. The record
// starts as the false symbol, so type and value already agree and the HostValue readers can be
// used on it before any engine call has filled it in.
DATA_VALUE *CreateHostValue() {
  DATA_VALUE *value = new DATA_VALUE();
  value->type = SYMBOL;
  value->value = FalseSymbol();
  return value;
}

// Pairs with the new in CreateHostValue, so a record from the host's own stack or from malloc must
// not come here. A null pointer is accepted, since delete ignores it.
void DestroyHostValue(DATA_VALUE *value) { delete value; }

int HostValueType(const DATA_VALUE *value) { return value->type; }

// Symbols, strings and instance names go through the same conversion. For other types the answer
// is null and no number is formatted: an INTEGER 42 gives null, not "42". The host has to test for
// null before using the text.
const char *HostValueText(const DATA_VALUE *value) {
  switch (value->type) {
  case SYMBOL:
  case STRING:
  case INSTANCE_NAME:
    return ValueToString(value->value);
  default:
    return nullptr;
  }
}

// An INTEGER is passed through, while a FLOAT loses its fraction toward zero, so 2.9 gives 2 and
// -2.9 gives -2. Other types give 0, which can't be told from a real zero without asking
// HostValueType.
long HostValueInteger(const DATA_VALUE *value) {
  if (value->type == INTEGER) return ValueToInteger(value->value);
  if (value->type == FLOAT) return static_cast<long>(ValueToDouble(value->value));
  return 0;
}

// The mirror of HostValueInteger: an INTEGER 7 is widened to 7.0, and a value that is not a number
// gives 0.0 rather than an error flag.
double HostValueFloat(const DATA_VALUE *value) {
  if (value->type == FLOAT) return ValueToDouble(value->value);
  if (value->type == INTEGER) return ValueToInteger(value->value);
  return 0.0;
}

// The setters write type and value together, because the readers choose the conversion of value by
// type; changing one alone would make them misread it. Integers are interned from an int32_t, so
// number is expected to lie between -2147483648 and 2147483647 even where long is wider.
void SetHostInteger(DATA_VALUE *result, long number) {
  result->type = INTEGER;
  result->value = InternInteger(static_cast<int32_t>(number));
}

void SetHostFloat(DATA_VALUE *result, double number) {
  result->type = FLOAT;
  result->value = InternFloat(number);
}

void SetHostSymbol(DATA_VALUE *result, const char *text) {
  result->type = SYMBOL;
  result->value = InternSymbol(text);
}

// Strings and symbols are interned by the same routine, so the type code alone tells them apart.
// Using SetHostSymbol instead would leave HostValueText the same but change what HostValueType
// reports.
void SetHostString(DATA_VALUE *result, const char *text) {
  result->type = STRING;
  result->value = InternSymbol(text);
}

// Every operation of the public header, each once.  Taking the address of
// an overloaded name does not compile, so a public declaration that drifts
// from the library's definition (which would leave it undefined) fails here.
#define ORVEX_HOST_OPERATION_LIST(X)                                                                                   \
  X(CreateEngine)                                                                                                      \
  X(DestroyEngine)                                                                                                     \
  X(SetCurrentEngine)                                                                                                  \
  X(InitializeEngine)                                                                                                  \
  X(SetHostData)                                                                                                       \
  X(GetHostData)                                                                                                       \
  X(RunCommandLoop)                                                                                                    \
  X(CommandLoopStep)                                                                                                   \
  X(ProcessStartupOptions)                                                                                             \
  X(ExecuteCommandText)                                                                                                \
  X(SetEventHook)                                                                                                      \
  X(AppendToCommand)                                                                                                   \
  X(AppendCommandText)                                                                                                 \
  X(SetAfterPromptHook)                                                                                                \
  X(CompletionFragment)                                                                                                \
  X(RegisterFunction)                                                                                                  \
  X(RegisterFunctionWithRestrictions)                                                                                  \
  X(UnregisterFunction)                                                                                                \
  X(CallFunctionByName)                                                                                                \
  X(ArgumentCount)                                                                                                     \
  X(RtnLexeme)                                                                                                         \
  X(RtnDouble)                                                                                                         \
  X(RtnLong)                                                                                                           \
  X(RtnUnknown)                                                                                                        \
  X(InternSymbol)                                                                                                      \
  X(CreateHostValue)                                                                                                   \
  X(DestroyHostValue)                                                                                                  \
  X(HostValueType)                                                                                                     \
  X(HostValueText)                                                                                                     \
  X(HostValueInteger)                                                                                                  \
  X(HostValueFloat)                                                                                                    \
  X(SetHostInteger)                                                                                                    \
  X(SetHostFloat)                                                                                                      \
  X(SetHostSymbol)                                                                                                     \
  X(SetHostString)                                                                                                     \
  X(GetEvaluationError)                                                                                                \
  X(SetEvaluationError)                                                                                                \
  X(GetHaltExecution)                                                                                                  \
  X(SetHaltExecution)                                                                                                  \
  X(RegisterRouter)                                                                                                    \
  X(RemoveRouter)                                                                                                      \
  X(EnableRouter)                                                                                                      \
  X(DisableRouter)                                                                                                     \
  X(RouterPrint)                                                                                                       \
  X(LoadConstructsFromFile)                                                                                            \
  X(SaveConstructsToFile)                                                                                              \
  X(Clear)                                                                                                             \
  X(PerformReset)                                                                                                      \
  X(Run)                                                                                                               \
  X(SetBeforeResetHook)                                                                                                \
  X(SetYieldHook)                                                                                                      \
  X(SetOutOfMemoryHandler)                                                                                             \
  X(RegisterRunHook)                                                                                                   \
  X(UnregisterRunHook)

namespace {
// The pointer's type is deduced from the name, which works when exactly one function has that name
// at global scope. The leading :: keeps the lookup out of this namespace, the ## pasting gives
// each constant its own name, such as kPublicRun, and maybe_unused keeps unread constants from
// raising warnings. The semicolon is part of the macro because the list puts no separator between
// its entries.
#define ORVEX_CHECK_SINGLE_DEFINITION(name) [[maybe_unused]] constexpr auto kPublic##name = &::name;
// For example, if the public header declared Run(long) and an engine header Run(int), &::Run would
// name two overloads and auto could not choose. An operation absent from the list is not tested,
// so a new public routine has to be added there too.
ORVEX_HOST_OPERATION_LIST(ORVEX_CHECK_SINGLE_DEFINITION)
#ifdef ORVEX_HAVE_ASSERT_STRING
ORVEX_CHECK_SINGLE_DEFINITION(AssertString)
#endif
#undef ORVEX_CHECK_SINGLE_DEFINITION
} // namespace

// The same operations under C linkage, for hosts written in C.  A C host
// includes the same header; its calls bind to these names, each of which
// forwards to the routine of the same name and type.
namespace orvex_c_entry {
extern "C" {
// The :: in the body is essential: inside this namespace the plain name would find the C entry
// itself and call it without end. The namespace lets both functions be declared in one source
// file, while C linkage leaves the namespace out of the linker symbol, so a C host's call binds to
// this one.
Engine *CreateEngine() { return ::CreateEngine(); }
void DestroyEngine(Engine *engine) { ::DestroyEngine(engine); }
Engine *SetCurrentEngine(Engine *engine) { return ::SetCurrentEngine(engine); }
Engine *InitializeEngine() { return ::InitializeEngine(); }
void SetHostData(void *data) { ::SetHostData(data); }
void *GetHostData() { return ::GetHostData(); }
// The noreturn mark is not part of a function's type, so the type comparison at the end does not
// cover it and it has to be kept in step by hand.
[[noreturn]] void RunCommandLoop() { ::RunCommandLoop(); }
void CommandLoopStep() { ::CommandLoopStep(); }
void ProcessStartupOptions(int argc, char *argv[]) { ::ProcessStartupOptions(argc, argv); }
int ExecuteCommandText(const char *text, bool printResult) { return ::ExecuteCommandText(text, printResult); }
// Reads from the inside out: SetEventHook takes a pointer to a function without arguments or
// result and returns a pointer of the same type. SetBeforeResetHook and SetOutOfMemoryHandler
// below have the same shape with other signatures.
void (*SetEventHook(void (*routine)()))() { return ::SetEventHook(routine); }
int AppendToCommand(int character) { return ::AppendToCommand(character); }
void AppendCommandText(const char *text) { ::AppendCommandText(text); }
void SetAfterPromptHook(void (*routine)()) { ::SetAfterPromptHook(routine); }
const char *CompletionFragment(const char *text, size_t end) { return ::CompletionFragment(text, end); }
int RegisterFunction(const char *name, char returnType, GenericRoutine routine, const char *implementationName) {
  return ::RegisterFunction(name, returnType, routine, implementationName);
}
int RegisterFunctionWithRestrictions(const char *name, char returnType, GenericRoutine routine,
                                     const char *implementationName, const char *restrictions) {
  return ::RegisterFunctionWithRestrictions(name, returnType, routine, implementationName, restrictions);
}
int UnregisterFunction(const char *name) { return ::UnregisterFunction(name); }
int CallFunctionByName(const char *name, const char *argumentText, DATA_VALUE *result) {
  return ::CallFunctionByName(name, argumentText, result);
}
int ArgumentCount() { return ::ArgumentCount(); }
const char *RtnLexeme(int position) { return ::RtnLexeme(position); }
double RtnDouble(int position) { return ::RtnDouble(position); }
int32_t RtnLong(int position) { return ::RtnLong(position); }
DATA_VALUE *RtnUnknown(int position, DATA_VALUE *value) { return ::RtnUnknown(position, value); }
symbolHashNode *InternSymbol(const char *text) { return ::InternSymbol(text); }
DATA_VALUE *CreateHostValue() { return ::CreateHostValue(); }
void DestroyHostValue(DATA_VALUE *value) { ::DestroyHostValue(value); }
int HostValueType(const DATA_VALUE *value) { return ::HostValueType(value); }
const char *HostValueText(const DATA_VALUE *value) { return ::HostValueText(value); }
long HostValueInteger(const DATA_VALUE *value) { return ::HostValueInteger(value); }
double HostValueFloat(const DATA_VALUE *value) { return ::HostValueFloat(value); }
void SetHostInteger(DATA_VALUE *result, long number) { ::SetHostInteger(result, number); }
void SetHostFloat(DATA_VALUE *result, double number) { ::SetHostFloat(result, number); }
void SetHostSymbol(DATA_VALUE *result, const char *text) { ::SetHostSymbol(result, text); }
void SetHostString(DATA_VALUE *result, const char *text) { ::SetHostString(result, text); }
int GetEvaluationError() { return ::GetEvaluationError(); }
void SetEvaluationError(int flag) { ::SetEvaluationError(flag); }
int GetHaltExecution() { return ::GetHaltExecution(); }
void SetHaltExecution(int flag) { ::SetHaltExecution(flag); }
int RegisterRouter(const char *name, int priority, int (*query)(const char *), int (*printFn)(const char *, const char *),
                   int (*getcFn)(const char *), int (*ungetcFn)(int, const char *), int (*exitFn)(int)) {
  return ::RegisterRouter(name, priority, query, printFn, getcFn, ungetcFn, exitFn);
}
int RemoveRouter(const char *name) { return ::RemoveRouter(name); }
int EnableRouter(const char *name) { return ::EnableRouter(name); }
int DisableRouter(const char *name) { return ::DisableRouter(name); }
int RouterPrint(const char *logicalName, const char *text) { return ::RouterPrint(logicalName, text); }
int LoadConstructsFromFile(const char *fileName) { return ::LoadConstructsFromFile(fileName); }
int SaveConstructsToFile(const char *fileName) { return ::SaveConstructsToFile(fileName); }
void Clear() { ::Clear(); }
void PerformReset() { ::PerformReset(); }
#ifdef ORVEX_HAVE_ASSERT_STRING
// Absent when the facts header was not found, so a C host that calls it cannot count on this entry
// in such a build.
fact *AssertString(const char *text) { return ::AssertString(text); }
#endif
long Run(long limit) { return ::Run(limit); }
int (*SetBeforeResetHook(int (*routine)()))() { return ::SetBeforeResetHook(routine); }
void SetYieldHook(void (*hook)()) { ::SetYieldHook(hook); }
int (*SetOutOfMemoryHandler(int (*handler)(size_t)))(size_t) { return ::SetOutOfMemoryHandler(handler); }
int RegisterRunHook(const char *name, void (*routine)(), int priority) {
  return ::RegisterRunHook(name, routine, priority);
}
bool UnregisterRunHook(const char *name) { return ::UnregisterRunHook(name); }
}
} // namespace orvex_c_entry

// Each C entry has exactly the type of its C++ twin, and so of the header's
// declaration.
#define ORVEX_CHECK_C_ENTRY(name)                                                                                      \
  static_assert(std::is_same_v<decltype(&orvex_c_entry::name), decltype(&::name)>, #name);
// Also proves that the C entry exists: without a wrapper the qualified name is not found and the
// build stops. The comparison leans on common compilers not counting language linkage as part of a
// function's type. Adding an operation thus takes a public declaration, a list line and a C entry
// together.
ORVEX_HOST_OPERATION_LIST(ORVEX_CHECK_C_ENTRY)
#ifdef ORVEX_HAVE_ASSERT_STRING
ORVEX_CHECK_C_ENTRY(AssertString)
#endif
#undef ORVEX_CHECK_C_ENTRY
