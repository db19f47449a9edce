// Deffacts: named lists of facts asserted at every reset.
#pragma once

#include "core/atoms.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "toplevel/constrct.h"
#include "toplevel/moduldef.h"

struct deffacts {
  constructBase header;
  // The packed "assert" (or "progn" of asserts) call, or null for none.
  expr *assertList;
};

struct deffactsModule {
  defmoduleItemHeader header;
};

struct DeffactsData {
  constructType *deffactsConstruct = nullptr;
  int moduleIndex = -1;
};

// Registers the construct kind, its module item, hooks and commands.
void InitializeDeffacts();

int ParseDeffacts(const char *logicalName);
deffacts *FindDeffacts(const char *name);
// The next deffacts of the current module (the first for null).
deffacts *GetNextDeffacts(deffacts *deffactsPtr);
const char *DeffactsName(const deffacts *deffactsPtr);
const char *DeffactsPPForm(const deffacts *deffactsPtr);
defmodule *DeffactsModule(const deffacts *deffactsPtr);
// Creates a deffacts in the current module around an installed, unpacked
// assert expression (consumed).
deffacts *AddDeffacts(symbolHashNode *name, expr *assertions, char *ppText);

void ResetDeffacts();
void CreateInitialDeffacts();
int DeffactsIsDeletable(deffacts *deffactsPtr);
void FreeDeffacts(deffacts *deffactsPtr);
int UndefineDeffacts(deffacts *deffactsPtr);  // null: every deffacts of the current module

// Commands.
void GetDeffactsListFunction(DATA_VALUE *result);
void UndeffactsCommand();
symbolHashNode *DeffactsModuleFunction();
void ListDeffactsCommand();
void PPDeffactsCommand();
