// The profiler: call counts and self and inclusive times of registered
// functions, entity routines and constructs, and its commands.
#pragma once

#include <chrono>

#include "core/values.h"

struct ProfileRecord {
  long numberOfEntries;
  unsigned active : 1;
  double startTime;
  double totalSelfTime;
  double totalWithChildrenTime;
  // Every record the profiler made, so teardown frees them without visiting
  // their owners.
  ProfileRecord *previousRecord;
  ProfileRecord *nextRecord;
};

// Kept by the caller of each profiled activation.
struct ProfileFrame {
  bool isProfiled = false;
  bool isOutermost = false;
  double startTime = 0.0;
  ProfileRecord *previous = nullptr;
};

struct ProfileData {
  double startTime = 0.0;
  double endTime = 0.0;
  double totalTime = 0.0;
  int profilingKind = 0;  // 0 none, 1 user functions, 2 constructs
  int profileUserFunctions = 0;
  int profileConstructs = 0;
  double percentThreshold = 0.0;
  ProfileRecord *current = nullptr;
  ProfileRecord *records = nullptr;
  // The origin of the clock that "time" and the profiler read.
  std::chrono::steady_clock::time_point clockBase = std::chrono::steady_clock::now();
};

void RegisterProfileFunctions();
void TeardownProfiler();

// Seconds since the process started, in whole milliseconds.
double ProfileClock();
// slot: the item's attachment (created on first use when profiling).
void StartProfile(ProfileFrame *frame, void **slot, bool profiling);
void EndProfile(ProfileFrame *frame);
// Frees an attachment when its item goes away.
void ReleaseProfileRecord(void **slot);
void ResetProfileRecord(void *record);
int ProfilingConstructs();

void ProfileCommand();
void ProfileInfoCommand();
void ProfileResetCommand();
double SetProfilePercentThresholdCommand();
double GetProfilePercentThresholdCommand();
