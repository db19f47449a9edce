// Deftemplates: the template and slot records, template lookup, the implied
// templates of ordered facts, the printed form of template facts and the
// slot-value checks of template facts.
#pragma once

#include "core/atoms.h"
#include "core/values.h"
#include "eval/expressn.h"
#include "toplevel/moduldef.h"

#include "toplevel/constrct.h"

struct constraintRecord;
typedef constraintRecord CONSTRAINT_RECORD;
struct fact;
struct factPatternNode;

struct templateSlot {
  symbolHashNode *name;
  unsigned int isMultislot : 1;
  unsigned int noDefault : 1;
  unsigned int hasStaticDefault : 1;
  unsigned int hasDynamicDefault : 1;
  CONSTRAINT_RECORD *constraint;
  expr *defaultExpressions;
  templateSlot *next;
};

struct deftemplate {
  constructBase header;
  templateSlot *slots;
  unsigned int isImplied : 1;
  unsigned int isWatched : 1;
  unsigned int isVisible : 1;
  unsigned int slotCount : 13;
  long busyCount;
  factPatternNode *patternNetwork;
};

inline constexpr unsigned MAXIMUM_TEMPLATE_SLOTS = 8191;

struct deftemplateModule {
  defmoduleItemHeader header;
};

struct DeftemplateData {
  constructType *deftemplateConstruct = nullptr;
  int moduleIndex = -1;
  // The value kind of template references inside expressions.
  entityRecord templatePointerRecord{};
  // Set while a slot list is being parsed and one slot failed.
  int slotParseError = 0;
  // The name and watch state of the template last freed, so that a
  // redefinition under the same name keeps being watched.
  symbolHashNode *lastFreedName = nullptr;
  int lastFreedWatched = 0;
};

// Registers the construct kind, its module item, hooks, commands and the
// template reference value kind.
void InitializeDeftemplates();
void TeardownDeftemplates();

int ParseDeftemplate(const char *logicalName);
deftemplate *FindDeftemplate(const char *name);
// The next template of the current module (the first for null).
deftemplate *GetNextDeftemplate(deftemplate *templatePtr);
deftemplate *CreateImpliedDeftemplate(symbolHashNode *name, int implied);
const char *DeftemplateName(const deftemplate *templatePtr);
const char *DeftemplatePPForm(const deftemplate *templatePtr);
defmodule *DeftemplateModule(const deftemplate *templatePtr);

// Linear search by atom identity; position is 1-based, -1 when absent.
templateSlot *FindTemplateSlot(deftemplate *templatePtr, symbolHashNode *name, int *position);
// 0-based.
templateSlot *NthTemplateSlot(deftemplate *templatePtr, int index);
// 1-based position or 0.
int TemplateSlotPosition(deftemplate *templatePtr, symbolHashNode *name);

void PrintTemplateFact(const char *logicalName, fact *factPtr);
void CheckFactSlotValues(fact *factPtr);
// Parse-time check of slot values written in a command or rule action.
int CheckSlotValueExpressions(expr *values, templateSlot *slot, const char *commandName);
void ReportMultifieldInSingleSlot(templateSlot *slot, deftemplate *templatePtr);
void UpdateTemplateVisibility();

int DeftemplateIsDeletable(deftemplate *templatePtr);
void FreeDeftemplate(deftemplate *templatePtr);
int UndefineDeftemplate(deftemplate *templatePtr); // null: every template of the current module
void IncrementDeftemplateBusyCount(deftemplate *templatePtr);
void DecrementDeftemplateBusyCount(deftemplate *templatePtr);

// Per-template watch of facts ("watch facts <template>...").
int GetDeftemplateWatch(deftemplate *templatePtr);
void SetDeftemplateWatch(int state, deftemplate *templatePtr);

// Commands.
void UndeftemplateCommand();
void GetDeftemplateListFunction(DATA_VALUE *result);
symbolHashNode *DeftemplateModuleFunction();
void ListDeftemplatesCommand();
void PPDeftemplateCommand();
