// Start-up of a complete engine.
#pragma once

struct Engine;

// Brings every subsystem of the current engine up in start-up order and
// ends with a clear; creates and makes current a new engine when none is
// current.  A second call on the same engine does nothing.
Engine *InitializeEngine();
