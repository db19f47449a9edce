// The run loop that fires rules, the focus stack of modules whose agendas
// are consulted, breakpoints, run hooks and the commands that manage them.
#pragma once

#include "core/atoms.h"
#include "core/values.h"

struct defmodule;
struct defrule;
struct defruleModule;
struct activation;
struct joinNode;
struct callFunctionItem;

struct focus {
  defmodule *theModule;
  defruleModule *theDefruleModule;
  focus *next;
};

struct RuleRunData {
  focus *currentFocus = nullptr;
  int focusChanged = 0;
  int running = 0;
  int haltRules = 0;
  defrule *executingRule = nullptr;
  // The join at the logical depth of the firing rule (none outside firings).
  joinNode *theLogicalJoin = nullptr;
  callFunctionItem *runHooks = nullptr;
};

// Registers the run, focus, break and matches commands.
void InitializeRuleRun();
void TeardownRuleRun();

long Run(long limit);
void Focus(defmodule *module);
defmodule *PopFocus();
void RemoveFocus(defmodule *module);
void ClearFocusStack();
defmodule *CurrentFocus();
activation *NextActivationToFire();
// Reset and clear of rules: an empty focus stack with MAIN focused.
void ResetFocusStack();

void SetBreak(defrule *rule);
bool RemoveBreak(defrule *rule);
void RemoveAllBreaks();
bool HasBreak(const defrule *rule);

defrule *GetExecutingRule();
joinNode *GetLogicalJoin();
int GetFocusChanged();
void SetFocusChanged(int flag);
int GetHaltRules();
void SetHaltRules(int flag);

int RegisterRunHook(const char *name, void (*routine)(), int priority);
bool UnregisterRunHook(const char *name);

// Commands.
void RunCommand();
void HaltCommand();
int FocusCommand();
void ClearFocusStackCommand();
void GetFocusStackCommand(DATA_VALUE *result);
symbolHashNode *PopFocusCommand();
symbolHashNode *GetFocusCommand();
void ListFocusStackCommand();
void SetBreakCommand();
void RemoveBreakCommand();
void ShowBreaksCommand();
void MatchesCommand();
void GetFocusStack(DATA_VALUE *result);
