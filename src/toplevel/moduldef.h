// Defmodules: the module record, per-kind item headers, the current module
// and module-qualified names.
#pragma once

#include "core/atoms.h"

struct defmodule;
struct defmoduleItemHeader;

defmodule *CurrentModule();
// Makes the module current and returns the previous one.
defmodule *SetCurrentModule(defmodule *module);
defmodule *LookupModule(const char *name);
