// The registry of callable functions: a list newest first plus a hash index
// by call name, and the helpers that read argument restriction strings.
#include "eval/extnfunc.h"

#include <cstring>

#include "core/atoms.h"
#include "core/constant.h"
#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"

namespace {

FunctionRegistryData &Registry() { return CurrentEngine().functions; }

// The terminator needs its own test, since strchr finds the end of the string when asked for a
// null character.
bool IsReturnLetter(char letter) { return letter != '\0' && std::strchr("abcdfijklmnosuvwx", letter) != nullptr; }

bool IsCountCharacter(char c) { return (c >= '0' && c <= '9') || c == '*'; }

// Only strings whose first two characters are counts are kept; anything
// else registers the function as unrestricted.
bool IsValidRestriction(const char *restrictions) {
  if (restrictions == nullptr)
    return false;
  // The first character is tested before the second is read, so strings of length zero or one are
  // refused without reading past their end.
  if (restrictions[0] == '\0' || restrictions[1] == '\0')
    return false;
  return IsCountCharacter(restrictions[0]) && IsCountCharacter(restrictions[1]);
}

// The table is allocated on first use, and its zeroed memory makes each bucket an empty chain.
// Lookups and removals read the registry pointer directly, so they do not allocate it.
functionHashCell **HashTable() {
  FunctionRegistryData &r = Registry();
  if (r.functionHashtable == nullptr) {
    size_t bytes = sizeof(functionHashCell *) * FUNCTION_HASH_SIZE;
    r.functionHashtable = static_cast<functionHashCell **>(PoolGetZeroed(bytes));
  }
  return r.functionHashtable;
}

// Functions are indexed by their interned call name: the bucket comes from
// the symbol's address, so a lookup hashes the text once, in the symbol
// table, and the chain is walked comparing pointers.
unsigned long BucketOf(const symbolHashNode *callName) {
  // Symbol addresses are multiples of the alignment, so dividing by it removes low bits that are
  // always zero. With an alignment of 8, addresses 4096 and 4104 become 512 and 513 before the
  // remainder is taken.
  return static_cast<unsigned long>((reinterpret_cast<uintptr_t>(callName) / alignof(symbolHashNode)) %
                                    FUNCTION_HASH_SIZE);
}

// The callName must be set before this, as it selects the bucket. The cell goes to the front of
// its chain and is found ahead of earlier cells for the same name.
void IndexFunction(FunctionDefinition *function) {
  functionHashCell **table = HashTable();
  unsigned long bucket = BucketOf(function->callName);
  functionHashCell *cell = PoolGetRecord<functionHashCell>();
  cell->function = function;
  cell->next = table[bucket];
  table[bucket] = cell;
}

// Matches the definition itself and not its name, so another registration of the same name keeps
// its cell. It needs a live callName to find the bucket.
void RemoveFromIndex(FunctionDefinition *function) {
  functionHashCell **table = Registry().functionHashtable;
  if (table == nullptr)
    return;
  unsigned long bucket = BucketOf(function->callName);
  functionHashCell *previous = nullptr;
  for (functionHashCell *cell = table[bucket]; cell != nullptr; previous = cell, cell = cell->next) {
    if (cell->function != function)
      continue;
    if (previous == nullptr) {
      table[bucket] = cell->next;
    } else {
      previous->next = cell->next;
    }
    PoolReturnRecord(cell);
    return;
  }
}

// Gives back the cells but keeps the table itself and the definitions, so the index can be
// refilled at once.
void EmptyIndex() {
  functionHashCell **table = Registry().functionHashtable;
  if (table == nullptr)
    return;
  for (int i = 0; i < FUNCTION_HASH_SIZE; i++) {
    functionHashCell *cell = table[i];
    while (cell != nullptr) {
      // The link must be read before the cell is returned to the pool.
      functionHashCell *next = cell->next;
      PoolReturnRecord(cell);
      cell = next;
    }
    table[i] = nullptr;
  }
}

// Returns a whole chain of definitions; the caller has to clear its own pointer to the head
// afterwards.
void ReturnRecords(FunctionDefinition *function) {
  while (function != nullptr) {
    FunctionDefinition *next = function->next;
    PoolReturnRecord(function);
    function = next;
  }
}

} // namespace

void TeardownFunctionRegistry() {
  FunctionRegistryData &r = Registry();
  // The cells are reachable only through the table, so they are returned before the table is.
  EmptyIndex();
  if (r.functionHashtable != nullptr) {
    // The size has to be the same as the one HashTable requested from the pool.
    PoolReturn(r.functionHashtable, sizeof(functionHashCell *) * FUNCTION_HASH_SIZE);
    r.functionHashtable = nullptr;
  }
  // A list taken over through InstallFunctionList is not handed to the pool. The displaced
  // definitions came from RegisterFunctionWithRestrictions and are returned in either case.
  if (!r.listFromImage)
    ReturnRecords(r.listOfFunctions);
  ReturnRecords(r.displacedFunctions);
  r.listOfFunctions = nullptr;
  r.displacedFunctions = nullptr;
  r.listFromImage = 0;
  // A new generation makes LookupFunctionMemo drop the pointers it has cached to the returned
  // definitions.
  ++r.generation;
}

int RegisterFunction(const char *name, char returnType, GenericRoutine routine, const char *implementationName) {
  return RegisterFunctionWithRestrictions(name, returnType, routine, implementationName, nullptr);
}

// Returns 0 for a null name or an unknown return letter, before anything is allocated. A name
// already registered is not refused: the new definition goes to the head of the list and the front
// of its bucket, and hides the older one from lookups.
int RegisterFunctionWithRestrictions(const char *name, char returnType, GenericRoutine routine,
                                     const char *implementationName, const char *restrictions) {
  if (name == nullptr || !IsReturnLetter(returnType))
    return 0;

  FunctionDefinition *function = PoolGetRecord<FunctionDefinition>();
  function->callName = InternSymbol(name);
  // The definition holds its own reference to the symbol. The index depends on it, since the
  // symbol's address is the key.
  RetainSymbol(function->callName);
  function->implementationName = implementationName;
  function->returnType = returnType;
  function->function = routine;
  function->parser = nullptr;
  // The pointer is stored, not the text, so the restriction string must live as long as the
  // definition.
  function->restrictions = IsValidRestriction(restrictions) ? restrictions : nullptr;
  function->overloadable = 1;
  function->sequenceExpansionAllowed = 1;
  function->saveIndex = -1;
  function->profileData = nullptr;

  FunctionRegistryData &r = Registry();
  function->next = r.listOfFunctions;
  r.listOfFunctions = function;
  IndexFunction(function);
  ++r.generation;
  return 1;
}

// The result of each registration is ignored, so a row that is refused is left out and the
// following rows are still registered.
void RegisterFunctionRows(const FunctionRow *rows, size_t count) {
  for (size_t i = 0; i < count; i++) {
    RegisterFunctionWithRestrictions(rows[i].name, rows[i].returns, rows[i].routine, rows[i].impl,
                                     rows[i].restrictions);
  }
}

// Removes the first definition on the list with this name and returns 1, or 0 if there is none. An
// older definition of the same name stays registered.
int UnregisterFunction(const char *name) {
  if (name == nullptr)
    return 0;
  // The name is looked up without interning it; a name without a symbol cannot belong to a
  // registered function.
  symbolHashNode *symbol = LookupSymbol(name);
  if (symbol == nullptr)
    return 0;

  FunctionRegistryData &r = Registry();
  FunctionDefinition *previous = nullptr;
  for (FunctionDefinition *function = r.listOfFunctions; function != nullptr;
       previous = function, function = function->next) {
    if (function->callName != symbol)
      continue;
    // The index entry goes first, while callName and the record are still valid; the symbol is
    // released and the record returned after that.
    RemoveFromIndex(function);
    ++r.generation;
    if (previous == nullptr) {
      r.listOfFunctions = function->next;
    } else {
      previous->next = function->next;
    }
    ReleaseSymbol(symbol);
    if (!r.listFromImage)
      PoolReturnRecord(function);
    return 1;
  }
  return 0;
}

FunctionDefinition *LookupFunction(const char *name) {
  if (name == nullptr)
    return nullptr;
  functionHashCell **table = Registry().functionHashtable;
  if (table == nullptr)
    return nullptr;
  // Looking up must not create the symbol, so an unknown name stays unknown.
  symbolHashNode *symbol = LookupSymbol(name);
  if (symbol == nullptr)
    return nullptr;
  return LookupFunctionNamed(symbol);
}

// Saves the name lookup while the registry is unchanged. A failed lookup is remembered as null
// too, until the generation changes. The name is not compared with the one used earlier, so each
// memo must serve a single name.
FunctionDefinition *LookupFunctionMemo(const char *name, FunctionMemo &memo) {
  const unsigned long generation = Registry().generation;
  if (memo.generation != generation) {
    memo.function = LookupFunction(name);
    memo.generation = generation;
  }
  return memo.function;
}

// The symbol must be the interned one, since the comparison is by address. Different names can
// share a bucket, so the chain is searched for the match.
FunctionDefinition *LookupFunctionNamed(const symbolHashNode *callName) {
  functionHashCell **table = Registry().functionHashtable;
  if (table == nullptr || callName == nullptr)
    return nullptr;
  for (functionHashCell *cell = table[BucketOf(callName)]; cell != nullptr; cell = cell->next) {
    if (cell->function->callName == callName)
      return cell->function;
  }
  return nullptr;
}

int SetFunctionParser(const char *name, FunctionParser parser) {
  FunctionDefinition *function = LookupFunction(name);
  if (function == nullptr) {
    RouterPrint(WERROR, "Function parsers can only be added for existing functions.\n");
    return 0;
  }
  // A call with a special parser skips the restriction check in ParseCallNamedWithin. Clearing the
  // restrictions makes the run-time count check in ExpandFuncCall see an unrestricted function as
  // well.
  function->parser = parser;
  function->restrictions = nullptr;
  function->overloadable = 0;
  return 1;
}

int ClearFunctionParser(const char *name) {
  FunctionDefinition *function = LookupFunction(name);
  if (function == nullptr) {
    RouterPrint(WERROR, "Function parsers can only be removed from existing functions.\n");
    return 0;
  }
  // Only the parser is removed; the restrictions and the overloadable flag that SetFunctionParser
  // cleared are not restored.
  function->parser = nullptr;
  return 1;
}

// Sets both flags in one call, so a caller that wants to change one must pass the current value of
// the other.
int SetFunctionFlags(const char *name, int sequenceExpansion, int overloadable) {
  FunctionDefinition *function = LookupFunction(name);
  if (function == nullptr) {
    RouterPrint(WERROR, "Only existing functions can be marked as using sequence expansion arguments/overloadable "
                        "or not.\n");
    return 0;
  }
  function->sequenceExpansionAllowed = sequenceExpansion ? 1 : 0;
  function->overloadable = overloadable ? 1 : 0;
  return 1;
}

FunctionDefinition *FunctionListHead() { return Registry().listOfFunctions; }

// Makes list the registry's function list and indexes it anew. The table is emptied first, because
// its cells point to definitions of the old list.
void InstallFunctionList(FunctionDefinition *list) {
  FunctionRegistryData &r = Registry();
  EmptyIndex();
  if (!r.listFromImage && r.listOfFunctions != nullptr) {
    FunctionDefinition *last = r.listOfFunctions;
    while (last->next != nullptr)
      last = last->next;
    // The old pool definitions are set aside and not freed, so expressions that still point to
    // them stay valid until teardown. With A and B on the list and C already displaced, the
    // displaced chain becomes A, B, C.
    last->next = r.displacedFunctions;
    r.displacedFunctions = r.listOfFunctions;
  }
  r.listOfFunctions = list;
  r.listFromImage = 1;
  // Memos filled from the old list must be looked up again.
  ++r.generation;
  for (FunctionDefinition *function = list; function != nullptr; function = function->next) {
    IndexFunction(function);
  }
}

// Positions count from 1, and the letter for position n stands at index n + 2. With "24nni",
// position 2 gives i, while position 3 lies past the end and gives the default n at index 2. A
// string with counts alone yields u.
int ArgumentRestriction(const FunctionDefinition *function, int position) {
  if (function == nullptr || function->restrictions == nullptr)
    return 'u';
  const char *restrictions = function->restrictions;
  size_t length = std::strlen(restrictions);
  if (length <= 2)
    return 'u';
  char letter = restrictions[2];
  if (position >= 1 && static_cast<size_t>(position) + 2 < length)
    letter = restrictions[position + 2];
  return letter == '*' ? 'u' : letter;
}

// The names are string literals used in error messages, so callers must not free them. Letters
// that describe the same kind of argument share one text.
const char *RestrictionTypeName(int letter) {
  switch (letter) {
  case 'a':
    return "external address";
  case 'd':
  case 'f':
    return "float";
  case 'e':
    return "instance address, instance name, or symbol";
  case 'g':
    return "integer, float, or symbol";
  case 'h':
    return "instance address, instance name, fact address, integer, or symbol";
  case 'i':
  case 'l':
    return "integer";
  case 'j':
    return "symbol, string, or instance name";
  case 'k':
    return "symbol or string";
  case 'm':
    return "multifield";
  case 'n':
    return "integer or float";
  case 'o':
    return "instance name";
  case 'p':
    return "instance name or symbol";
  case 'q':
    return "multifield, symbol, or string";
  case 's':
    return "string";
  case 'u':
    return "non-void return value";
  case 'w':
    return "symbol";
  case 'x':
    return "instance address";
  case 'y':
    return "fact-address";
  case 'z':
    return "fact-address, integer, or symbol";
  default:
    return "unknown argument type";
  }
}
