// Conflict-resolution strategies: where a new activation goes among the
// activations of its module's agenda.
#pragma once

#include "core/atoms.h"

struct activation;
struct defruleModule;
struct partialMatch;

inline constexpr int DEPTH_STRATEGY = 0;
inline constexpr int BREADTH_STRATEGY = 1;
inline constexpr int LEX_STRATEGY = 2;
inline constexpr int MEA_STRATEGY = 3;
inline constexpr int COMPLEXITY_STRATEGY = 4;
inline constexpr int SIMPLICITY_STRATEGY = 5;
inline constexpr int RANDOM_STRATEGY = 6;

// A new activation block for the basis (rule, basis and sortedBasis set,
// the rest left to the caller): under lex and mea the sorted recencies are
// made with it, in the same block.
activation *AllocateActivation(partialMatch *basis);
// Returns the block and any sorted recencies made on demand.
void ReleaseActivation(activation *theActivation);
// Links the activation into the module's agenda at its strategy position.
void InsertActivation(defruleModule *module, activation *newActivation);
// Puts the module's agenda back in strategy order (after a strategy or a
// salience change) with a fresh index.
void ReorderAgenda(defruleModule *module);
// Takes the activation out of the module's agenda list and index.
void RemoveFromAgenda(defruleModule *module, activation *theActivation);
// Forgets the ordering index of the module; the next insertion walks the
// list until the agenda is reordered.
void InvalidateAgendaIndex(defruleModule *module);
void FreeAgendaIndex(defruleModule *module);
// A fresh, valid index for an agenda that is about to be refilled.
void RenewAgendaIndex(defruleModule *module);
// Whether C must stay in front of N under the current strategy.
bool ActivationPrecedes(activation *c, activation *n);
void FreeSortedBasis(activation *theActivation);

int ChangeStrategy(int code);
int CurrentStrategy();
const char *StrategyName(int code);

symbolHashNode *SetStrategyCommand();
symbolHashNode *GetStrategyCommand();
