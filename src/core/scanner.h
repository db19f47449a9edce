// The scanner turns the characters of a logical name into tokens; the
// pretty-print buffer records the print form of each token while a
// construct is parsed.
#pragma once

#include <cstddef>

struct token {
  int type;
  void *value;
  const char *printForm;
};

struct ScannerData {
  char *globalString = nullptr;
  size_t globalMax = 0;
  size_t globalPos = 0;
  // Set while command completion scans, to suppress end-of-file messages.
  int ignoreCompletionErrors = 0;
};

struct PrettyPrintData {
  char *buffer = nullptr;
  size_t position = 0;
  size_t size = 0;
  size_t backup1 = 0;
  size_t backup2 = 0;
  int recording = 0;
  int indentDepth = 0;
};

void TeardownScanner();

void ScanToken(const char *logicalName, token *theToken);
void CopyToken(token *destination, const token *source);
void SetIgnoreCompletionErrors(int flag);

void PPAppend(const char *text);
void PPBackup();
char *PPCopy();  // pooled copy; free with strlen+1 bytes
const char *PPText();
void PPFlush();
void PPDestroy();
void PPNewLineIndent();
void IncrementIndent(int amount);
void DecrementIndent(int amount);
void SetIndent(int depth);
int GetIndent();
void SetPPRecording(int flag);
int GetPPRecording();
