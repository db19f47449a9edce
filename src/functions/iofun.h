// I/O functions: printing, reading a token or a line, formatting with a
// control string, and opening, closing, removing and renaming files, all
// through the logical names of the router system.
#pragma once

#include "core/atoms.h"
#include "core/values.h"

// Registers the I/O functions.
void RegisterIOFunctions();

// Routines of the functions.
void PrintoutFunction();
void ReadFunction(DATA_VALUE *result);
void ReadlineFunction(DATA_VALUE *result);
int OpenFunction();
int CloseFunction();
int RemoveFunction();
int RenameFunction();
symbolHashNode *FormatFunction();
