// Expression trees: loose and packed nodes, copying, comparison, atom
// installation, and-combination, printing, and the table through which
// long-lived equal expressions share one packed copy.
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/modules.h"
#include "core/prntutil.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

// Handles lists of expr nodes: siblings are chained through nextArg, arguments hang from argList,
// and the routines mostly loop along the first and recurse into the second. Loose nodes are
// separate pool records, while a packed list is one block. ShareExpression hashes a list, searches
// its bucket and, on a miss, packs a copy, installs its atoms and links it in with a use count;
// UnshareExpression undoes this when the count reaches zero. The table lives in the engine's
// evaluation data, is created on demand and lasts until TeardownExpressionData.
EvaluationData &Data() { return CurrentEngine().evaluation; }

bool IsAndCall(const expr *node) {
  // The null test matters because AndFunction returns null when no "and" is registered, and a call
  // node without a function would then pass for one.
  return node->type == FCALL && node->value != nullptr && node->value == AndFunction();
}

// Lays the list out depth first into the array starting at slot; returns the
// slot after the last one used.
long PackInto(const expr *list, expr *packed, long slot) {
  // For (f a b) followed by c, the slots are f 0, a 1, b 2, c 3: arguments start right after their
  // node, and the next sibling comes after the whole argument subtree. The list's head therefore
  // sits at the start of the block, which FreePackedExpression relies on.
  while (list != nullptr) {
    long here = slot++;
    packed[here].type = list->type;
    packed[here].value = list->value;
    if (list->argList != nullptr) {
      packed[here].argList = &packed[slot];
      slot = PackInto(list->argList, packed, slot);
    } else {
      packed[here].argList = nullptr;
    }
    // Must come after the recursion, since only then is slot past the arguments and equal to the
    // place the next sibling will take.
    packed[here].nextArg = (list->nextArg != nullptr) ? &packed[slot] : nullptr;
    list = list->nextArg;
  }
  return slot;
}

// Mixes types and value addresses, so a bucket number means nothing outside the running process.
// Identical lists get the same bucket, but the reverse does not hold: sibling values are simply
// added, so their order is lost, and only the first node's arguments are hashed.
// IdenticalExpressions settles the match.
unsigned long HashExpression(const expr *list) {
  unsigned long tally = 269;
  if (list == nullptr)
    return tally % EXPRESSION_HASH_SIZE;
  if (list->argList != nullptr)
    tally = HashExpression(list->argList) * 257 + 269;
  for (; list != nullptr; list = list->nextArg) {
    tally += static_cast<unsigned long>(list->type) * 263 + reinterpret_cast<uintptr_t>(list->value);
  }
  return tally % EXPRESSION_HASH_SIZE;
}

// The bucket must be HashExpression of the same expression; otherwise an equal entry may sit in a
// chain that is not searched.
sharedExpressionHashNode *FindShared(const expr *expression, unsigned long bucket) {
  sharedExpressionHashNode **table = Data().expressionHashTable;
  if (table == nullptr)
    return nullptr;
  for (sharedExpressionHashNode *entry = table[bucket]; entry != nullptr; entry = entry->next) {
    if (IdenticalExpressions(entry->exp, expression))
      return entry;
  }
  return nullptr;
}

void PrintVariable(const char *logicalName, const char *prefix, const expr *node) {
  RouterPrint(logicalName, prefix);
  RouterPrint(logicalName, ValueToString(node->value));
}

} // namespace

expr *NewExpression(int type, void *value) {
  expr *node = PoolGetRecord<expr>();
  node->type = static_cast<int16_t>(type);
  node->value = value;
  node->argList = nullptr;
  node->nextArg = nullptr;
  return node;
}

// For loose nodes only, as each one is returned to the pool as its own record. Installed atoms are
// not released here; that takes DeinstallExpression beforehand.
void FreeExpression(expr *list) {
  while (list != nullptr) {
    expr *next = list->nextArg;
    FreeExpression(list->argList);
    PoolReturnRecord(list);
    list = next;
  }
}

void ReturnExpression(expr *list) { FreeExpression(list); }

// The copy has nodes of its own but the same value pointers, and installs nothing. Siblings keep
// their order because tail points at the link to be filled next.
expr *CopyExpression(const expr *list) {
  expr *head = nullptr;
  expr **tail = &head;
  for (; list != nullptr; list = list->nextArg) {
    expr *node = NewExpression(list->type, list->value);
    node->argList = CopyExpression(list->argList);
    *tail = node;
    tail = &node->nextArg;
  }
  return head;
}

long CountArguments(const expr *list) {
  long count = 0;
  for (; list != nullptr; list = list->nextArg)
    ++count;
  return count;
}

// Counts nested nodes too, unlike CountArguments: for (f a (g b)) it gives 4, while CountArguments
// on the argument list of f gives 2.
long ExpressionSize(const expr *list) {
  long size = 0;
  for (; list != nullptr; list = list->nextArg)
    size += 1 + ExpressionSize(list->argList);
  return size;
}

// Values are compared by address, not by content. Lists of different lengths differ, and two null
// lists are identical.
int IdenticalExpressions(const expr *a, const expr *b) {
  for (; a != nullptr && b != nullptr; a = a->nextArg, b = b->nextArg) {
    if (a->type != b->type || a->value != b->value)
      return 0;
    if (!IdenticalExpressions(a->argList, b->argList))
      return 0;
  }
  return (a == nullptr && b == nullptr) ? 1 : 0;
}

// The siblings of the first node are searched as well. A FACT_ADDRESS node counts as a variable,
// while global variables count only when globals is set.
int ExpressionContainsVariables(const expr *list, bool globals) {
  for (; list != nullptr; list = list->nextArg) {
    if (list->type == SF_VARIABLE || list->type == MF_VARIABLE || list->type == FACT_ADDRESS)
      return 1;
    if (globals && (list->type == GBL_VARIABLE || list->type == MF_GBL_VARIABLE))
      return 1;
    if (ExpressionContainsVariables(list->argList, globals))
      return 1;
  }
  return 0;
}

int IsConstantType(int type) {
  switch (type) {
  case FLOAT:
  case INTEGER:
  case SYMBOL:
  case STRING:
  case INSTANCE_ADDRESS:
  case INSTANCE_NAME:
    return 1;
  default:
    return 0;
  }
}

// Arguments need no visit, because a call node already fails by its own type. An empty list counts
// as constant.
int IsConstantExpression(const expr *list) {
  for (; list != nullptr; list = list->nextArg) {
    if (!IsConstantType(list->type))
      return 0;
  }
  return 1;
}

// Adds one use for each node, so an atom that occurs twice is installed twice. DeinstallExpression
// has to walk the same unchanged list to balance it.
void InstallExpression(expr *list) {
  for (; list != nullptr; list = list->nextArg) {
    InstallAtom(list->type, list->value);
    InstallExpression(list->argList);
  }
}

void DeinstallExpression(expr *list) {
  for (; list != nullptr; list = list->nextArg) {
    DeinstallAtom(list->type, list->value);
    DeinstallExpression(list->argList);
  }
}

expr *PackExpression(const expr *list) {
  if (list == nullptr)
    return nullptr;
  long size = ExpressionSize(list);
  expr *packed = static_cast<expr *>(PoolGetLong(sizeof(expr) * static_cast<size_t>(size)));
  PackInto(list, packed, 0);
  return packed;
}

// The block's size is not stored but counted again from the links, so the list must have the same
// number of nodes as when it was packed.
void FreePackedExpression(expr *packed) {
  if (packed == nullptr)
    return;
  PoolReturnLong(packed, sizeof(expr) * static_cast<size_t>(ExpressionSize(packed)));
}

// Takes over both arguments and reuses their nodes, so the caller must keep only the result.
// Nested "and" calls are flattened: (and x y) with (and z) gives (and x y z), and x with y gives
// (and x y). An "and" without arguments is freed and the other operand returned.
expr *CombineExpressions(expr *a, expr *b) {
  if (a == nullptr)
    return b;
  if (b == nullptr)
    return a;
  bool aIsAnd = IsAndCall(a);
  bool bIsAnd = IsAndCall(b);

  if (!aIsAnd && !bIsAnd) {
    expr *top = NewExpression(FCALL, AndFunction());
    top->argList = a;
    a->nextArg = b;
    return top;
  }
  if (!aIsAnd) {
    if (b->argList == nullptr) {
      FreeExpression(b);
      return a;
    }
    // Puts a in front of b's arguments, so that the conditions keep their order. This overwrites
    // a's nextArg, so a must be a single expression.
    a->nextArg = b->argList;
    b->argList = a;
    return b;
  }
  if (!bIsAnd) {
    if (a->argList == nullptr) {
      FreeExpression(a);
      return b;
    }
    a->argList = AppendExpressions(a->argList, b);
    return a;
  }
  if (a->argList == nullptr) {
    FreeExpression(a);
    return b;
  }
  a->argList = AppendExpressions(a->argList, b->argList);
  // The arguments now belong to a; without this, freeing b's top node would free them too.
  b->argList = nullptr;
  FreeExpression(b);
  return a;
}

expr *AppendExpressions(expr *a, expr *b) {
  if (a == nullptr)
    return b;
  if (b == nullptr)
    return a;
  expr *last = a;
  while (last->nextArg != nullptr)
    last = last->nextArg;
  last->nextArg = b;
  return a;
}

void PrintExpression(const char *logicalName, const expr *list) {
  for (const expr *node = list; node != nullptr; node = node->nextArg) {
    switch (node->type) {
    case FCALL:
      RouterPrint(logicalName, "(");
      RouterPrint(logicalName, FunctionOf(node)->callName->contents);
      if (node->argList != nullptr) {
        RouterPrint(logicalName, " ");
        PrintExpression(logicalName, node->argList);
      }
      RouterPrint(logicalName, ")");
      break;
    case GBL_VARIABLE:
    case SF_VARIABLE:
      PrintVariable(logicalName, "?", node);
      break;
    case MF_GBL_VARIABLE:
    case MF_VARIABLE:
      PrintVariable(logicalName, "$?", node);
      break;
    default: {
      // Entity printers (calls of deffunctions, for one) read the node.
      EvaluationData &data = Data();
      expr *saved = data.currentExpression;
      // The printer receives only type and value, so the node itself, with its arguments, is
      // passed through currentExpression and the former one is put back afterwards.
      data.currentExpression = const_cast<expr *>(node);
      PrintAtomValue(logicalName, node->type, node->value);
      data.currentExpression = saved;
      break;
    }
    }
    if (node->nextArg != nullptr)
      RouterPrint(logicalName, " ");
  }
}

void InitializeSharedExpressions() {
  EvaluationData &data = Data();
  if (data.expressionHashTable != nullptr)
    return;
  size_t bytes = sizeof(sharedExpressionHashNode *) * EXPRESSION_HASH_SIZE;
  data.expressionHashTable = static_cast<sharedExpressionHashNode **>(PoolGetLong(bytes));
  for (int i = 0; i < EXPRESSION_HASH_SIZE; ++i)
    data.expressionHashTable[i] = nullptr;
}

// The caller keeps its own expression, since the table stores a packed copy. The returned copy may
// have several holders and must not be changed: its bucket was computed from its contents. Each
// call needs one matching UnshareExpression.
expr *ShareExpression(expr *expression) {
  if (expression == nullptr)
    return nullptr;
  InitializeSharedExpressions();
  unsigned long bucket = HashExpression(expression);
  if (sharedExpressionHashNode *entry = FindShared(expression, bucket)) {
    ++entry->count;
    return entry->exp;
  }
  sharedExpressionHashNode *entry = PoolGetRecord<sharedExpressionHashNode>();
  entry->bucket = static_cast<unsigned>(bucket);
  entry->count = 1;
  entry->exp = PackExpression(expression);
  // The atoms are installed through the copy, so they stay held after the caller frees its own
  // nodes.
  InstallExpression(entry->exp);
  entry->saveIndex = 0;
  sharedExpressionHashNode **table = Data().expressionHashTable;
  entry->next = table[bucket];
  table[bucket] = entry;
  return entry->exp;
}

const expr *FindSharedExpression(const expr *expression) {
  if (expression == nullptr)
    return nullptr;
  sharedExpressionHashNode *entry = FindShared(expression, HashExpression(expression));
  return entry == nullptr ? nullptr : entry->exp;
}

void UnshareExpression(expr *expression) {
  if (expression == nullptr)
    return;
  sharedExpressionHashNode **table = Data().expressionHashTable;
  if (table == nullptr)
    return;
  unsigned long bucket = HashExpression(expression);
  sharedExpressionHashNode *previous = nullptr;
  for (sharedExpressionHashNode *entry = table[bucket]; entry != nullptr; previous = entry, entry = entry->next) {
    if (!IdenticalExpressions(entry->exp, expression))
      continue;
    // After two ShareExpression calls the first release leaves a count of 1 and stops here; the
    // second goes on to unlink and free the copy.
    if (--entry->count > 0)
      return;
    if (previous == nullptr) {
      table[bucket] = entry->next;
    } else {
      previous->next = entry->next;
    }
    // The atoms have to be released while the nodes that name them still exist. If the caller
    // passed the shared copy itself, its pointer is dead after the next step.
    DeinstallExpression(entry->exp);
    FreePackedExpression(entry->exp);
    PoolReturnRecord(entry);
    return;
  }
}

// Gives -1 for a null or unshared expression; a newly shared one has index 0 until something sets
// saveIndex.
long SharedExpressionIndex(expr *expression) {
  if (expression == nullptr)
    return -1;
  sharedExpressionHashNode *entry = FindShared(expression, HashExpression(expression));
  return entry == nullptr ? -1 : entry->saveIndex;
}

expr *ValueToConstantExpression(const DATA_VALUE *value) {
  if (value->type != MULTIFIELD)
    return NewExpression(value->type, value->value);
  // An empty range, such as begin 1 and end 0, has no fields to list and becomes a call of create$
  // without arguments, or null when that function is not registered.
  if (value->end < value->begin) {
    // A call node without a function could be neither evaluated nor printed.
    FunctionDefinition *create = LookupFunction("create$");
    return create == nullptr ? nullptr : NewExpression(FCALL, create);
  }
  const multifield *segment = static_cast<const multifield *>(value->value);
  expr *head = nullptr;
  expr **tail = &head;
  // Both bounds are included: begin 2 and end 4 give three sibling nodes, with no call around
  // them.
  for (long i = value->begin; i <= value->end; ++i) {
    *tail = NewExpression(GetMFType(segment, i), GetMFValue(segment, i));
    tail = &(*tail)->nextArg;
  }
  return head;
}

// Counting a packed copy's nodes follows only argList and nextArg, so it can be freed although the
// objects its values point to no longer exist.
void TeardownExpressionData() {
  EvaluationData &data = Data();
  if (data.expressionHashTable == nullptr)
    return;
  for (int i = 0; i < EXPRESSION_HASH_SIZE; ++i) {
    sharedExpressionHashNode *entry = data.expressionHashTable[i];
    while (entry != nullptr) {
      sharedExpressionHashNode *next = entry->next;
      // No deinstall: the subsystems whose objects the nodes name are gone
      // already, and the atom tables are released as a whole afterwards.
      FreePackedExpression(entry->exp);
      PoolReturnRecord(entry);
      entry = next;
    }
  }
  PoolReturnLong(data.expressionHashTable, sizeof(sharedExpressionHashNode *) * EXPRESSION_HASH_SIZE);
  // Lets InitializeSharedExpressions build a new table later, and makes a second teardown return
  // at once.
  data.expressionHashTable = nullptr;
}
