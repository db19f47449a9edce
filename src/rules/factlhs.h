// The "facts" pattern language of rule left-hand sides.
#pragma once

// Registers the fact pattern parser (recognition, parsing, initial pattern).
void RegisterFactPatternParser();
