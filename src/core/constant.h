// Type codes shared by values, expression nodes and scanner tokens, and the
// small set of constants every subsystem uses.
#pragma once

#include <cstdint>

// Value types.
inline constexpr int FLOAT = 0;
inline constexpr int INTEGER = 1;
inline constexpr int SYMBOL = 2;
inline constexpr int STRING = 3;
inline constexpr int MULTIFIELD = 4;
inline constexpr int EXTERNAL_ADDRESS = 5;
inline constexpr int FACT_ADDRESS = 6;
inline constexpr int INSTANCE_ADDRESS = 7;
inline constexpr int INSTANCE_NAME = 8;

// Expression node kinds.
inline constexpr int FCALL = 10;
inline constexpr int GCALL = 11;
inline constexpr int PCALL = 12;
inline constexpr int GBL_VARIABLE = 13;
inline constexpr int MF_GBL_VARIABLE = 14;
inline constexpr int SF_VARIABLE = 15;
inline constexpr int MF_VARIABLE = 16;
inline constexpr int SF_WILDCARD = 17;
inline constexpr int MF_WILDCARD = 18;

// Entity codes registered by later subsystems.
inline constexpr int DEFTEMPLATE_PTR = 35;
inline constexpr int DEFCLASS_PTR = 57;
inline constexpr int DEFGLOBAL_PTR = 60;
inline constexpr int PROC_PARAM = 65;
inline constexpr int PROC_WILD_PARAM = 66;
inline constexpr int PROC_GET_BIND = 67;
inline constexpr int PROC_BIND = 68;

// Scanner-only token kinds.
inline constexpr int NOT_CONSTRAINT = 90;
inline constexpr int AND_CONSTRAINT = 91;
inline constexpr int OR_CONSTRAINT = 92;
inline constexpr int LPAREN = 100;
inline constexpr int RPAREN = 101;
inline constexpr int STOP = 102;
inline constexpr int UNKNOWN_VALUE = 103;

// No value.
inline constexpr int RVOID = 105;

// Combined expectations used by argument checking.
inline constexpr int INTEGER_OR_FLOAT = 110;
inline constexpr int SYMBOL_OR_STRING = 111;
inline constexpr int INSTANCE_OR_INSTANCE_NAME = 112;

// Upper bound of the type-code space (entity table size).
inline constexpr int MAXIMUM_TYPE_CODE = 128;

inline constexpr int TRUE_FLAG = 1;
inline constexpr int FALSE_FLAG = 0;

// Relations used by argument-count checks.
inline constexpr int EXACTLY = 0;
inline constexpr int AT_LEAST = 1;
inline constexpr int NO_MORE_THAN = 2;

// Standard logical names.
inline constexpr const char *WORVEX = "worvex";
inline constexpr const char *WTRACE = "wtrace";
inline constexpr const char *WDIALOG = "wdialog";
inline constexpr const char *WDISPLAY = "wdisplay";
inline constexpr const char *WERROR = "werror";
inline constexpr const char *WWARNING = "wwarning";
inline constexpr const char *STDIN_NAME = "stdin";
inline constexpr const char *STDOUT_NAME = "stdout";
