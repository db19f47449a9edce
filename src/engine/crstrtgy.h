// Conflict-resolution strategies: where a new activation goes among the
// activations of its module's agenda.
#pragma once

#include "core/atoms.h"

struct activation;
struct defruleModule;

inline constexpr int DEPTH_STRATEGY = 0;
inline constexpr int BREADTH_STRATEGY = 1;
inline constexpr int LEX_STRATEGY = 2;
inline constexpr int MEA_STRATEGY = 3;
inline constexpr int COMPLEXITY_STRATEGY = 4;
inline constexpr int SIMPLICITY_STRATEGY = 5;
inline constexpr int RANDOM_STRATEGY = 6;

// Links the activation into the module's agenda at its strategy position.
void InsertActivation(defruleModule *module, activation *newActivation);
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
