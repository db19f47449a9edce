// Constraint records: which types, literal values, numeric ranges and field
// counts a slot, variable, argument or function result may take.  Equal
// records are shared through one hash table with use counts.  Also the two
// switches of static (parse-time) and dynamic (run-time) checking and the
// commands that set and read them.
#pragma once

#include <cstdint>

struct expr;

struct constraintRecord {
  unsigned int allowsAny : 1;
  unsigned int allowsSymbol : 1;
  unsigned int allowsString : 1;
  unsigned int allowsFloat : 1;
  unsigned int allowsInteger : 1;
  unsigned int allowsInstanceName : 1;
  unsigned int allowsInstanceAddress : 1;
  unsigned int allowsExternalAddress : 1;
  unsigned int allowsFactAddress : 1;
  unsigned int allowsVoid : 1;
  unsigned int restrictsAll : 1;
  unsigned int restrictsSymbols : 1;
  unsigned int restrictsStrings : 1;
  unsigned int restrictsFloats : 1;
  unsigned int restrictsIntegers : 1;
  unsigned int restrictsInstanceNames : 1;
  unsigned int allowsMultifield : 1;
  unsigned int allowsSingleField : 1;
  uint16_t saveIndex;
  expr *allowedValues;
  expr *rangeMin;
  expr *rangeMax;
  expr *cardinalityMin;
  expr *cardinalityMax;
  constraintRecord *fieldConstraint;
  constraintRecord *bucketNext;
  int bucket;   // -1 while private
  int useCount; // owners of a shared record; 0 while private
};
typedef constraintRecord CONSTRAINT_RECORD;

inline constexpr int SIZE_CONSTRAINT_HASH = 167;

struct ConstraintData {
  CONSTRAINT_RECORD *constraintTable[SIZE_CONSTRAINT_HASH] = {};
  int staticChecking = 1;
  int dynamicChecking = 0;
  // Permanent placeholder entities used as derived defaults of slots that
  // allow only fact or instance addresses; set by the fact manager and the
  // instance manager when they start.
  void *placeholderFact = nullptr;
  void *placeholderInstance = nullptr;
};

// Registers the four checking commands.
void InitializeConstraints();
// Frees every record still in the table.
void TeardownConstraints();

// Shares a private record (consumed) and returns the shared equal record.
CONSTRAINT_RECORD *ShareConstraint(CONSTRAINT_RECORD *record);
// Drops one owner of a shared record, or frees a private one.
void ReleaseConstraint(CONSTRAINT_RECORD *record);
unsigned long ConstraintHash(const CONSTRAINT_RECORD *record);
bool ConstraintsEqual(const CONSTRAINT_RECORD *a, const CONSTRAINT_RECORD *b);
CONSTRAINT_RECORD **ConstraintTable();

// Both setters return the previous value.
int SetDynamicConstraintChecking(int flag);
int GetDynamicConstraintChecking();
int SetStaticConstraintChecking(int flag);
int GetStaticConstraintChecking();

// The commands.
int SDCCommand();
int GDCCommand();
int SSCCommand();
int GSCCommand();
