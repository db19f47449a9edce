// The profiler: per-item records attached to functions, entity kinds and
// constructs, the timing of nested activations, and the profile commands.
#include "functions/profile.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/engine.h"
#include "core/memory.h"
#include "core/router.h"
#include "eval/expressn.h"
#include "eval/extnfunc.h"
#include "procedural/dffnxfun.h"
#include "toplevel/constrct.h"

namespace {

// The profiler state belongs to the current engine, so it is looked up on each use and not held in
// a static variable.
ProfileData &Data() { return CurrentEngine().profile; }

// The flag for user functions is kept twice, here and as profileCalls in the evaluation data. Both
// must change together, so switching goes through this function and the flags are not set
// directly.
void SetProfiling(int userFunctions, int constructs) {
  Data().profileUserFunctions = userFunctions;
  Data().profileConstructs = constructs;
  CurrentEngine().evaluation.profileCalls = userFunctions;
}

// Calls the routine for every attachment slot of functions and entity kinds.
template <typename F> void ForEachRegistrySlot(F routine) {
  for (FunctionDefinition *f = FunctionListHead(); f != nullptr; f = f->next) routine(&f->profileData);
  // Type codes need not be contiguous; a code without an entity record is skipped. Deffunctions
  // are not reached from here, which is why ProfileResetCommand walks them itself.
  for (int code = 0; code < MAXIMUM_TYPE_CODE; code++) {
    if (entityRecord *record = EntityRecord(code)) routine(&record->profileData);
  }
}

void ClearProfileRecords() {
  // A clear can happen while profiled activations are still open. An EndProfile that then finds no
  // current record returns without touching a record that has gone back to the pool.
  Data().current = nullptr;
  ForEachRegistrySlot([](void **slot) { ReleaseProfileRecord(slot); });
}

// Carried from line to line of one listing: the time that counts as 100 percent, and a heading
// still waiting to be printed, or null when there is none.
struct InfoState {
  double total;
  const char *pendingSection;
};

void PrintInfoLine(InfoState &state, const char *name, void *attachment) {
  auto *record = static_cast<ProfileRecord *>(attachment);
  // Items never profiled have no record, and items not entered since the last reset have a zero
  // count; neither gets a line.
  if (record == nullptr || record->numberOfEntries == 0) return;
  double percent = 0.0, percentKids = 0.0;
  // With no measured time the percentages stay 0, which avoids a division by zero. Otherwise 0.25
  // seconds of own time in a total of 2.0 gives 12.5 percent.
  if (state.total != 0.0) {
    percent = 100.0 * record->totalSelfTime / state.total;
    percentKids = 100.0 * record->totalWithChildrenTime / state.total;
    // Values under 0.005 would show as 0.00 with two decimals, so they are made zero before the
    // threshold test. An item at 0.004 percent is thus dropped even by a threshold of 0.001.
    if (percent < 0.005) percent = 0.0;
    if (percentKids < 0.005) percentKids = 0.0;
  }
  // Only the item's own time counts here: a function that spends nearly all its time in callees
  // can be left out despite a high share with children. A threshold of 0 keeps every item that was
  // entered.
  if (percent < Data().percentThreshold) return;
  // The heading is printed just before the first line that passes the tests and then cleared, so a
  // section with no lines has no heading.
  if (state.pendingSection != nullptr) {
    RouterPrint(WDISPLAY, state.pendingSection);
    state.pendingSection = nullptr;
  }
  // The name column is 40 wide, so up to 39 characters leave a space before the count. A longer
  // name gets its own line and the figures follow under an empty name, which also bounds what goes
  // into the line buffer.
  if (std::strlen(name) > 39) {
    RouterPrint(WDISPLAY, name);
    RouterPrint(WDISPLAY, "\n");
    name = "";
  }
  char line[512];
  std::snprintf(line, sizeof line, "%-40s %7ld %15.6f  %8.2f%%  %15.6f  %8.2f%%\n", name, record->numberOfEntries,
                record->totalSelfTime, percent, record->totalWithChildrenTime, percentKids);
  RouterPrint(WDISPLAY, line);
}

const FunctionRow kProfileRows[] = {
    {.name = "profile", .returns = 'v', .routine = AsRoutine(ProfileCommand), .impl = "ProfileCommand",
     .restrictions = "11w"},
    {.name = "profile-info", .returns = 'v', .routine = AsRoutine(ProfileInfoCommand), .impl = "ProfileInfoCommand",
     .restrictions = "01w"},
    {.name = "profile-reset", .returns = 'v', .routine = AsRoutine(ProfileResetCommand),
     .impl = "ProfileResetCommand", .restrictions = "00"},
    {.name = "set-profile-percent-threshold", .returns = 'd', .routine = AsRoutine(SetProfilePercentThresholdCommand),
     .impl = "SetProfilePercentThresholdCommand", .restrictions = "11n"},
    {.name = "get-profile-percent-threshold", .returns = 'd', .routine = AsRoutine(GetProfilePercentThresholdCommand),
     .impl = "GetProfilePercentThresholdCommand", .restrictions = "00"},
};

}  // namespace

void RegisterProfileFunctions() {
  RegisterFunctionRows(kProfileRows);
  // The hook releases the records attached to functions and entity kinds whenever the environment
  // is cleared.
  RegisterClearHook("profile", ClearProfileRecords, 0);
}

void TeardownProfiler() {
  ProfileData &data = Data();
  // Profiling is switched off before the records go, so that no new ones are requested through
  // these flags during the teardown.
  SetProfiling(0, 0);
  data.current = nullptr;
  while (data.records != nullptr) {
    // The link is read first because the record must not be used once it is back in the pool.
    ProfileRecord *next = data.records->nextRecord;
    PoolReturnRecord(data.records);
    data.records = next;
  }
}

// Seconds since the clock base, cut to whole milliseconds: 1234.9 ms gives 1.234. A call shorter
// than a millisecond therefore often adds nothing. The steady clock does not jump when the system
// time is changed.
double ProfileClock() {
  auto elapsed = std::chrono::steady_clock::now() - Data().clockBase;
  long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<double>(milliseconds) / 1000.0;
}

int ProfilingConstructs() { return Data().profileConstructs; }

// Opens an activation in a frame owned by the caller, which must pass the same frame to
// EndProfile, innermost first. For example, A starts at 1.0 and calls B from 1.4 to 1.9, then ends
// at 2.0: A gets 0.4 + 0.1 = 0.5 of own time and 1.0 with children, B gets 0.5 for both.
void StartProfile(ProfileFrame *frame, void **slot, bool profiling) {
  if (!profiling) {
    // EndProfile looks at this field first, so the other fields can stay unset. The decision also
    // holds for the whole activation, even if profiling is switched on or off before it ends.
    frame->isProfiled = false;
    return;
  }
  ProfileData &data = Data();
  auto *record = static_cast<ProfileRecord *>(*slot);
  // Records are created on first use, so items that are never profiled cost only an empty slot.
  // The new record goes to the head of the list that TeardownProfiler later frees.
  if (record == nullptr) {
    record = PoolGetRecord<ProfileRecord>();
    ResetProfileRecord(record);
    record->previousRecord = nullptr;
    record->nextRecord = data.records;
    if (data.records != nullptr) data.records->previousRecord = record;
    data.records = record;
    *slot = record;
  }
  frame->isProfiled = true;
  frame->isOutermost = false;
  // One reading ends the caller's stretch and starts the callee's, so no time falls between the
  // two or counts twice.
  double now = ProfileClock();
  // The caller is suspended here: its own time up to this moment is added now, and EndProfile
  // restarts its clock.
  if (data.current != nullptr) data.current->totalSelfTime += now - data.current->startTime;
  frame->previous = data.current;
  data.current = record;
  record->numberOfEntries++;
  record->startTime = now;
  // In a recursion the record is already active, and only the outermost activation measures time
  // with children. Otherwise an inner call's time would be added once per level.
  if (!record->active) {
    frame->isOutermost = true;
    frame->startTime = now;
    record->active = 1;
  }
}

void EndProfile(ProfileFrame *frame) {
  if (!frame->isProfiled) return;
  ProfileData &data = Data();
  ProfileRecord *record = data.current;
  // The record may have been released while the activation was running, for instance by a clear;
  // nothing is left to charge then.
  if (record == nullptr) return;
  double now = ProfileClock();
  if (frame->isOutermost) {
    record->totalWithChildrenTime += now - frame->startTime;
    record->active = 0;
  }
  record->totalSelfTime += now - record->startTime;
  // Must come after the own time is added. In a direct recursion the previous record is this same
  // record, and restarting its clock first would lose the inner call's time.
  if (frame->previous != nullptr) frame->previous->startTime = now;
  data.current = frame->previous;
}

void ReleaseProfileRecord(void **slot) {
  auto *record = static_cast<ProfileRecord *>(*slot);
  if (record == nullptr) return;
  ProfileData &data = Data();
  // Keeps an activation that is still open from charging a record that is about to be returned.
  if (data.current == record) data.current = nullptr;
  if (record->previousRecord != nullptr) {
    record->previousRecord->nextRecord = record->nextRecord;
  } else {
    // A record without a predecessor is the head of the list, so the list itself has to move on.
    data.records = record->nextRecord;
  }
  if (record->nextRecord != nullptr) record->nextRecord->previousRecord = record->previousRecord;
  PoolReturnRecord(record);
  *slot = nullptr;
}

// Zeroes the figures but leaves the list links alone, so the record stays attached and listed.
// StartProfile relies on this too and sets the links itself. A null attachment is accepted because
// an item may never have been profiled.
void ResetProfileRecord(void *attachment) {
  auto *record = static_cast<ProfileRecord *>(attachment);
  if (record == nullptr) return;
  record->numberOfEntries = 0;
  record->active = 0;
  record->startTime = 0.0;
  record->totalSelfTime = 0.0;
  record->totalWithChildrenTime = 0.0;
}

void ProfileCommand() {
  DATA_VALUE argument;
  if (CheckArgumentType("profile", 1, SYMBOL, &argument) == 0) return;
  const char *word = ValueToString(argument.value);
  ProfileData &data = Data();
  if (std::strcmp(word, "user-functions") == 0) {
    data.startTime = ProfileClock();
    // The two kinds exclude each other: starting one switches the other off.
    SetProfiling(1, 0);
    data.profilingKind = 1;
  } else if (std::strcmp(word, "constructs") == 0) {
    data.startTime = ProfileClock();
    SetProfiling(0, 1);
    data.profilingKind = 2;
  } else if (std::strcmp(word, "off") == 0) {
    // The run is added to the total only if one is in progress, so a second off does not count the
    // same stretch again. The profiling kind is kept, which lets profile-info still list the
    // results afterwards.
    if (data.profileUserFunctions || data.profileConstructs) {
      data.endTime = ProfileClock();
      data.totalTime += data.endTime - data.startTime;
    }
    SetProfiling(0, 0);
  } else {
    ReportArgumentType("profile", 1, "symbol with value constructs, user-functions, or off");
    SetEvaluationError(1);
  }
}

void ProfileInfoCommand() {
  if (ArgumentCount() == 1) {
    DATA_VALUE argument;
    if (CheckArgumentType("profile-info", 1, SYMBOL, &argument) == 0) return;
  }
  ProfileData &data = Data();
  // A running profile is measured up to now without being counted into the
  // total twice when the listing is asked for again.
  double total = data.totalTime;
  if (data.profileUserFunctions || data.profileConstructs) {
    data.endTime = ProfileClock();
    total += data.endTime - data.startTime;
  }
  // Nothing has been started since the last reset, so there is nothing to list and no message is
  // printed.
  if (data.profilingKind == 0) return;
  char line[128];
  std::snprintf(line, sizeof line, "Profile elapsed time = %g seconds\n\n", data.endTime - data.startTime);
  RouterPrint(WDISPLAY, line);
  if (data.profilingKind == 1) {
    RouterPrint(WDISPLAY, "Function Name                            ");
  } else {
    RouterPrint(WDISPLAY, "Construct Name                           ");
  }
  RouterPrint(WDISPLAY, "Entries         Time           %          Time+Kids     %+Kids\n");
  if (data.profilingKind == 1) {
    RouterPrint(WDISPLAY, "-------------                            ");
  } else {
    RouterPrint(WDISPLAY, "--------------                           ");
  }
  RouterPrint(WDISPLAY, "-------        ------        -----        ---------     ------\n");

  InfoState state{total, nullptr};
  if (data.profilingKind == 1) {
    for (FunctionDefinition *f = FunctionListHead(); f != nullptr; f = f->next)
      PrintInfoLine(state, f->callName->contents, f->profileData);
    // Entity kinds share the listing with the functions and use the same total, but only those
    // with a record for their code have a name to print.
    for (int code = 0; code < MAXIMUM_TYPE_CODE; code++) {
      if (entityRecord *record = EntityRecord(code)) PrintInfoLine(state, record->name, record->profileData);
    }
    return;
  }
  state.pendingSection = "\n*** Deffunctions ***\n\n";
  // The walk over the deffunctions depends on the current module, so each module is made current
  // in turn, and the push and pop restore the user's module afterwards.
  PushCurrentModule();
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    SetCurrentModule(m);
    for (DEFFUNCTION *d = NextDeffunction(nullptr); d != nullptr; d = NextDeffunction(d))
      PrintInfoLine(state, DeffunctionName(d), d->profileData);
  }
  PopCurrentModule();
}

void ProfileResetCommand() {
  ProfileData &data = Data();
  data.startTime = 0.0;
  data.endTime = 0.0;
  data.totalTime = 0.0;
  data.profilingKind = 0;
  // The figures are reset in place; unlike the clear hook, this releases no records.
  ForEachRegistrySlot([](void **slot) { ResetProfileRecord(*slot); });
  PushCurrentModule();
  for (defmodule *m = GetNextDefmodule(nullptr); m != nullptr; m = m->next) {
    SetCurrentModule(m);
    for (DEFFUNCTION *d = NextDeffunction(nullptr); d != nullptr; d = NextDeffunction(d))
      ResetProfileRecord(d->profileData);
  }
  PopCurrentModule();
}

double SetProfilePercentThresholdCommand() {
  DATA_VALUE argument;
  // The value -1.0 marks an error and cannot be mistaken for an old threshold, since accepted
  // thresholds lie from 0 to 100, both ends included.
  if (CheckArgumentType("set-profile-percent-threshold", 1, INTEGER_OR_FLOAT, &argument) == 0) return -1.0;
  double value = argument.type == INTEGER ? static_cast<double>(ValueToInteger(argument.value))
                                          : ValueToDouble(argument.value);
  if (value < 0.0 || value > 100.0) {
    ReportArgumentType("set-profile-percent-threshold", 1, "number in the range 0 to 100");
    SetEvaluationError(1);
    return -1.0;
  }
  // The old threshold is read before it is overwritten because the command returns it, so a caller
  // can restore it later.
  double old = Data().percentThreshold;
  Data().percentThreshold = value;
  return old;
}

double GetProfilePercentThresholdCommand() { return Data().percentThreshold; }
