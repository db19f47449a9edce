// Watch items and the watch commands, plus the "wtrace" router that
// swallows trace output while a clear runs.
#include "toplevel/watch.h"

#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"

namespace {

// Keeps a priority-ordered linked list of named trace flags in the current engine, and switches or
// reads them for commands and host calls. An entry holds a pointer to an int stored elsewhere in
// the engine, so a change made through SetWatchItem is seen at once by code that tests that int.
// Owners may attach routines that handle extra arguments; without an access routine, watch and
// unwatch accept the item name alone. InitializeWatch has to run before SetWatchItemRoutines can
// attach to a built-in item, because items are found by name.
WatchData &Watch() { return CurrentEngine().watch; }

// Claims the trace channel alone, so that while the router is enabled other logical names still
// reach their usual routers.
int TraceQuery(const char *logicalName) { return std::strcmp(logicalName, WTRACE) == 0; }
int TraceDiscard(const char *, const char *) { return 1; }

// The first two restriction characters bound the argument count: "1**w" needs at least one
// argument and sets no upper limit, because the extra ones belong to the item's owner, while "11w"
// takes exactly one.
const FunctionRow kWatchRows[] = {
    {.name = "watch", .returns = 'v', .routine = AsRoutine(WatchCommand), .impl = "WatchCommand",
     .restrictions = "1**w"},
    {.name = "unwatch", .returns = 'v', .routine = AsRoutine(UnwatchCommand), .impl = "UnwatchCommand",
     .restrictions = "1**w"},
    {.name = "list-watch-items", .returns = 'v', .routine = AsRoutine(ListWatchItemsCommand),
     .impl = "ListWatchItemsCommand", .restrictions = "0**w"},
    {.name = "get-watch-item", .returns = 'b', .routine = AsRoutine(GetWatchItemCommand),
     .impl = "GetWatchItemCommand", .restrictions = "11w"},
};

// The symbol argument at position 1 when it is a watch item name (or "all"
// when allowed); otherwise reports it and returns null.
const char *WatchableArgument(const char *command, bool allowAll) {
  DATA_VALUE value;
  RtnUnknown(1, &value);
  // Only a symbol is looked up; a string spelling the same name falls through to the error below.
  if (value.type == SYMBOL) {
    const char *name = ValueToString(value.value);
    if (FindWatchItem(name) != nullptr || (allowAll && std::strcmp(name, "all") == 0)) return name;
  }
  ReportArgumentType(command, 1, "watchable symbol");
  SetEvaluationError(1);
  return nullptr;
}

void WatchOrUnwatch(const char *command, int state) {
  const char *name = WatchableArgument(command, true);
  if (name == nullptr) return;
  expr *further = ArgumentExpression(2);
  if (further != nullptr) {
    // No built-in item is called "all", so (watch all x) finds null here and is refused with the
    // same count error as an item without an access routine.
    watchItem *item = FindWatchItem(name);
    if (item == nullptr || item->accessRoutine == nullptr) {
      ReportArgumentCount(command, EXACTLY, 1);
      SetEvaluationError(1);
      return;
    }
  }
  // A null further, as in (watch facts), makes SetWatchItem change the item's own flag; otherwise
  // only the access routine acts.
  SetWatchItem(name, state, further);
}

}  // namespace

void InitializeWatch() {
  WatchData &w = Watch();
  RegisterFunctionRows(kWatchRows);
  // Registered and then disabled at once: trace text flows normally until someone enables this
  // router to silence it.
  RegisterSteadyRouter(WTRACE, 1000, TraceQuery, TraceDiscard, nullptr, nullptr, nullptr);
  DisableRouter(WTRACE);
  // The items in list order; owners attach their argument routines with
  // SetWatchItemRoutines when they register.
  RegisterWatchItem("facts", 0, &w.facts, 80, nullptr, nullptr);
  RegisterWatchItem("instances", 0, &w.instances, 75, nullptr, nullptr);
  // The code, 1 here and 0 for most items, is handed back to the access and print routines, so one
  // routine can serve two items and tell them apart.
  RegisterWatchItem("slots", 1, &w.slots, 74, nullptr, nullptr);
  RegisterWatchItem("rules", 0, &w.rules, 70, nullptr, nullptr);
  RegisterWatchItem("activations", 1, &w.activations, 40, nullptr, nullptr);
  RegisterWatchItem("messages", 0, &w.messages, 36, nullptr, nullptr);
  RegisterWatchItem("message-handlers", 0, &w.messageHandlers, 35, nullptr, nullptr);
  RegisterWatchItem("generic-functions", 0, &w.genericFunctions, 34, nullptr, nullptr);
  RegisterWatchItem("methods", 1, &w.methods, 33, nullptr, nullptr);
  RegisterWatchItem("deffunctions", 0, &w.deffunctions, 32, nullptr, nullptr);
  RegisterWatchItem("compilations", 0, &CurrentEngine().constructs.compilationsWatch, 30, nullptr, nullptr);
  RegisterWatchItem("statistics", 0, &w.statistics, 20, nullptr, nullptr);
  // Newest first among equal priorities: focus is registered first so that
  // globals lists before it.
  RegisterWatchItem("focus", 0, &w.focus, 0, nullptr, nullptr);
  RegisterWatchItem("globals", 0, &w.globals, 0, nullptr, nullptr);
}

void TeardownWatch() {
  WatchData &w = Watch();
  for (watchItem *item = w.listOfWatchItems; item != nullptr;) {
    // The link is read before the record goes back to the pool, after which its contents may no
    // longer be used.
    watchItem *next = item->next;
    PoolReturnRecord(item);
    item = next;
  }
  w.listOfWatchItems = nullptr;
}

// Returns 0 and keeps the existing entry when the name is taken. The name pointer is stored
// without a copy, so the text must outlive the item.
int RegisterWatchItem(const char *name, int code, int *flag, int priority, WatchAccessRoutine access,
                      WatchPrintRoutine print) {
  if (FindWatchItem(name) != nullptr) return 0;
  auto *item = PoolGetRecord<watchItem>();
  *item = watchItem{name, flag, code, priority, access, print, nullptr};
  // Walking the address of each link makes insertion at the head no special case. The walk stops
  // at the first priority not above the new one: 75 put into 80, 74 passes 80 and lands before 74.
  watchItem **link = &Watch().listOfWatchItems;
  while (*link != nullptr && (*link)->priority > priority) link = &(*link)->next;
  item->next = *link;
  *link = item;
  return 1;
}

// Replaces both routines together, so passing null for one of them removes it.
int SetWatchItemRoutines(const char *name, WatchAccessRoutine access, WatchPrintRoutine print) {
  watchItem *item = FindWatchItem(name);
  if (item == nullptr) return 0;
  item->accessRoutine = access;
  item->printRoutine = print;
  return 1;
}

watchItem *FindWatchItem(const char *name) {
  for (watchItem *item = Watch().listOfWatchItems; item != nullptr; item = item->next) {
    if (std::strcmp(item->name, name) == 0) return item;
  }
  return nullptr;
}

// Returns 0 for a state other than 0 or 1, for an unknown name, or when an access routine refuses.
// With "all" the walk stops at the first refusal, and the items before it keep their new state.
int SetWatchItem(const char *name, int state, expr *arguments) {
  if (state != 0 && state != 1) return 0;
  if (std::strcmp(name, "all") == 0) {
    for (watchItem *item = Watch().listOfWatchItems; item != nullptr; item = item->next) {
      if (arguments == nullptr) *item->flag = state;
      if (item->accessRoutine != nullptr && !item->accessRoutine(item->code, state, arguments)) {
        SetEvaluationError(1);
        return 0;
      }
    }
    return 1;
  }
  watchItem *item = FindWatchItem(name);
  if (item == nullptr) return 0;
  // The flag changes before the access routine is asked. With arguments it stays as it was, since
  // the request then concerns only what they name.
  if (arguments == nullptr) *item->flag = state;
  if (item->accessRoutine != nullptr && !item->accessRoutine(item->code, state, arguments)) {
    SetEvaluationError(1);
    return 0;
  }
  return 1;
}

int WatchItem(const char *name) { return SetWatchItem(name, 1, nullptr); }
int UnwatchItem(const char *name) { return SetWatchItem(name, 0, nullptr); }

int WatchItemState(const char *name) {
  watchItem *item = FindWatchItem(name);
  return item == nullptr ? -1 : *item->flag;
}

// Counts from 1 in list order. For n below 1 the loop never moves and item is still the head, so
// the return tests n as well.
const char *NthWatchName(int n) {
  watchItem *item = Watch().listOfWatchItems;
  for (int i = 1; item != nullptr && i < n; ++i) item = item->next;
  return (item == nullptr || n < 1) ? nullptr : item->name;
}

int NthWatchState(int n) {
  watchItem *item = Watch().listOfWatchItems;
  for (int i = 1; item != nullptr && i < n; ++i) item = item->next;
  return (item == nullptr || n < 1) ? -1 : *item->flag;
}

void WatchCommand() { WatchOrUnwatch("watch", 1); }
void UnwatchCommand() { WatchOrUnwatch("unwatch", 0); }

void ListWatchItemsCommand() {
  if (ArgumentCount() == 0) {
    for (watchItem *item = Watch().listOfWatchItems; item != nullptr; item = item->next) {
      RouterPrint(WDISPLAY, item->name);
      RouterPrint(WDISPLAY, *item->flag ? " = on\n" : " = off\n");
    }
    return;
  }
  const char *name = WatchableArgument("list-watch-items", false);
  if (name == nullptr) return;
  watchItem *item = FindWatchItem(name);
  expr *further = ArgumentExpression(2);
  if (further != nullptr && item->printRoutine == nullptr) {
    ReportArgumentCount("list-watch-items", EXACTLY, 1);
    SetEvaluationError(1);
    return;
  }
  RouterPrint(WDISPLAY, item->name);
  RouterPrint(WDISPLAY, *item->flag ? " = on\n" : " = off\n");
  // The print routine also runs without extra arguments and then receives null, after the item's
  // own on or off line.
  if (item->printRoutine != nullptr && !item->printRoutine(WDISPLAY, item->code, further)) SetEvaluationError(1);
}

// For "all" the argument check passes but no item is found, so the answer is false.
int GetWatchItemCommand() {
  const char *name = WatchableArgument("get-watch-item", true);
  if (name == nullptr) return 0;
  watchItem *item = FindWatchItem(name);
  return item != nullptr && *item->flag == 1;
}
