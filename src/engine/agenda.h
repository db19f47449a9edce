// The agenda: activations of rule disjuncts ordered by salience and the
// conflict-resolution strategy, one agenda per module, salience evaluation
// and the agenda commands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toplevel/moduldef.h"

struct defrule;
struct partialMatch;
struct AgendaIndex;
struct sortedBasisRecord;

// One rule disjunct paired with a partial match that satisfies it.
struct activation {
  defrule *rule;
  partialMatch *basis;  // its activation slot points back here
  int salience;
  // The salience of its group in the module's salience groups (crstrtgy),
  // as it was when the activation was placed there.
  int placedSalience;
  unsigned long timetag;
  // Made at creation under lex and mea (then it follows the activation in
  // the same block), on demand under the others.
  sortedBasisRecord *sortedBasis;
  int randomKey;
  // Its colour in the ordering tree (below).
  bool orderRed;
  activation *prev;
  activation *next;
  // Its links in the module's ordering tree (crstrtgy) under the
  // strategies that keep one, and the stamp of the index that placed it:
  // it is in the tree while that index is the module's and valid, so
  // removal needs no search.
  activation *orderParent;
  activation *orderLeft;
  activation *orderRight;
  unsigned long orderIndexStamp;
};

// Recencies of an activation's binds sorted newest first (lex and mea);
// -1 stands for an empty "not" bind, which no time tag is below.
// firstRecency is that of the first bind before sorting (mea).  prefix
// holds the first recencies packed into words that compare as the lists do
// (crstrtgy).
struct sortedBasisRecord {
  unsigned count;
  long firstRecency;
  std::uint64_t prefix[3];
  long recency[1];  // room for max(count, 1) entries
};

// The rules part of a module: the module item header of its defrules, then
// the head of the module's agenda.  The index keeps the ordering search
// short (salience groups under depth and breadth, a red-black tree through
// the activations under the other strategies); it is rebuilt whenever the
// agenda is reordered.
struct defruleModule {
  defmoduleItemHeader header;
  activation *agenda;
  AgendaIndex *index;
};

inline constexpr int WHEN_DEFINED = 0;
inline constexpr int WHEN_ACTIVATED = 1;
inline constexpr int EVERY_CYCLE = 2;

inline constexpr int MAX_DEFRULE_SALIENCE = 10000;
inline constexpr int MIN_DEFRULE_SALIENCE = -10000;

struct AgendaData {
  unsigned long currentTimetag = 0;
  long numberOfActivations = 0;
  int agendaChanged = 0;
  int salienceEvaluation = WHEN_DEFINED;
  int strategy = 0;  // DEPTH_STRATEGY
  // Ordering indexes made so far (their stamps).
  unsigned long agendaIndexesMade = 0;
  // Module item index of "defrule" (-1 until known).
  int defruleItemIndex = -1;
};

// Registers the agenda and strategy commands and the "agenda" clear hook.
void InitializeAgenda();
void TeardownAgenda();

// The defrule module item: allocation (empty agenda) and release of the
// agenda part.  The owner of the defrule construct registers the item and
// releases the rules themselves.
void *AllocateDefruleModule();
void FreeDefruleModule(void *header);
void SetDefruleItemIndex(int index);
// The module's rule part (the current module for null).
defruleModule *GetDefruleModule(defmodule *module);

void MakeActivation(defrule *rule, partialMatch *basis);
void DropActivation(activation *theActivation, bool unlink, bool clearBasisSlot);
void DropRuleActivations(defrule *rule);
void DropModuleActivations();
void DiscardActivation(activation *theActivation);
void UnlinkActivation(activation *theActivation);
bool PromoteActivation(activation *theActivation);
int ChangeActivationSalience(activation *theActivation, int value);
activation *NextActivation(activation *theActivation);
void WriteActivation(const char *logicalName, activation *theActivation);
void ActivationText(char *buffer, size_t size, activation *theActivation);
// The partial match's binds in short form, separated by ",".
void WritePartialMatch(const char *logicalName, partialMatch *match);
int ComputeSalience(defrule *rule);
void RefreshRuleMatches(defrule *rule);
void RefreshAgendaSaliences(defmodule *module);
void ResortAgenda(defmodule *module);
// Takes every activation off every agenda (without touching partial
// matches), for teardown and clear.
void RemoveAllActivations();

long CountActivations();
int GetAgendaChanged();
void SetAgendaChanged(int flag);
int GetSalienceEvaluation();
int SetSalienceEvaluation(int mode);
// The activation's rule name and module.
defmodule *RuleModule(const defrule *rule);
// The rules part (and agenda) of the rule's module.
defruleModule *RuleAgenda(const defrule *rule);

// Commands.
void AgendaCommand();
void RefreshCommand();
void RefreshAgendaCommand();
symbolHashNode *GetSalienceEvaluationCommand();
symbolHashNode *SetSalienceEvaluationCommand();
