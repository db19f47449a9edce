// Watch items: named trace flags with optional per-item argument handling,
// and the watch, unwatch, list-watch-items and get-watch-item commands.
#pragma once

struct expr;

using WatchAccessRoutine = int (*)(int code, int state, expr *arguments);
using WatchPrintRoutine = int (*)(const char *logicalName, int code, expr *arguments);

struct watchItem {
  const char *name;
  int *flag;
  int code;
  int priority;
  WatchAccessRoutine accessRoutine;
  WatchPrintRoutine printRoutine;
  watchItem *next;
};

// The state flags of the items whose owners trace; "compilations" lives in
// the construct manager's data.
struct WatchData {
  watchItem *listOfWatchItems = nullptr;
  int facts = 0;
  int instances = 0;
  int slots = 0;
  int rules = 0;
  int activations = 0;
  int messages = 0;
  int messageHandlers = 0;
  int genericFunctions = 0;
  int methods = 0;
  int deffunctions = 0;
  int statistics = 0;
  int globals = 0;
  int focus = 0;
};

// Registers the watch commands, every built-in watch item and the "wtrace"
// router that swallows trace output during a clear.
void InitializeWatch();
void TeardownWatch();

int RegisterWatchItem(const char *name, int code, int *flag, int priority, WatchAccessRoutine access,
                      WatchPrintRoutine print);
// Lets the owner of an item attach its argument routines once it exists.
int SetWatchItemRoutines(const char *name, WatchAccessRoutine access, WatchPrintRoutine print);
int SetWatchItem(const char *name, int state, expr *arguments);
int WatchItem(const char *name);
int UnwatchItem(const char *name);
int WatchItemState(const char *name);
const char *NthWatchName(int n);
int NthWatchState(int n);
watchItem *FindWatchItem(const char *name);

void WatchCommand();
void UnwatchCommand();
void ListWatchItemsCommand();
int GetWatchItemCommand();
