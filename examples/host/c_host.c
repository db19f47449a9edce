/* An example host written in C: registers a function of its own, captures
   "stdout" and "werror" into a buffer, defines a deffunction that calls the host
   function, and calls functions of the engine from the host. */
#include <stdio.h>
#include <string.h>

#include "orvex.h"

struct Capture {
  char text[512];
  size_t length;
};

static int CaptureQuery(const char *logicalName) {
  return strcmp(logicalName, "stdout") == 0 || strcmp(logicalName, "werror") == 0;
}

static int CapturePrint(const char *logicalName, const char *text) {
  struct Capture *capture = (struct Capture *)GetHostData();
  size_t room = sizeof capture->text - capture->length - 1;
  size_t length = strlen(text);
  (void)logicalName;
  if (length > room) length = room;
  memcpy(capture->text + capture->length, text, length);
  capture->length += length;
  capture->text[capture->length] = '\0';
  return 1;
}

/* (square <number>): an integer stays an integer, a float a float. */
static void SquareFunction(DATA_VALUE *result) {
  DATA_VALUE *argument = CreateHostValue();
  RtnUnknown(1, argument);
  if (HostValueType(argument) == ORVEX_INTEGER) {
    long number = HostValueInteger(argument);
    SetHostInteger(result, number * number);
  } else {
    double number = HostValueFloat(argument);
    SetHostFloat(result, number * number);
  }
  DestroyHostValue(argument);
}

int main(void) {
  struct Capture capture = {{0}, 0};
  Engine *engine = InitializeEngine();
  DATA_VALUE *value = CreateHostValue();
  SetHostData(&capture);
  RegisterFunctionWithRestrictions("square", 'n', (GenericRoutine)SquareFunction, "SquareFunction", "11n");
  RegisterRouter("capture", 30, CaptureQuery, CapturePrint, NULL, NULL, NULL);

  ExecuteCommandText("(deffunction sum-of-squares (?n)"
                     "  (bind ?sum 0)"
                     "  (loop-for-count (?i 1 ?n) (bind ?sum (+ ?sum (square ?i))))"
                     "  ?sum)",
                     false);
  ExecuteCommandText("(printout t \"sum of squares to 4: \" (sum-of-squares 4) crlf)", false);
  ExecuteCommandText("(square 1.5)", true);
  printf("square of a symbol accepted: %d\n", ExecuteCommandText("(square abc)", false));
  RemoveRouter("capture");

  if (CallFunctionByName("square", "7", value) == 0) printf("square 7 = %ld\n", HostValueInteger(value));
  if (CallFunctionByName("sub-string", "2 4 \"orvex\"", value) == 0) printf("sub-string = %s\n", HostValueText(value));
  printf("captured:\n%s", capture.text);
  DestroyHostValue(value);
  DestroyEngine(engine);
  return 0;
}
