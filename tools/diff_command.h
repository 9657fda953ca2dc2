// gaugeview diff: what a change of the gauges changed over a whole flight, element by element,
// with a contact sheet of the moments that differ. Exit status as diff and cmp give it.
#pragma once

#include <string>

namespace diffcmd {

// The command's part of gaugeview's usage.
extern const char kUsage[];
extern const char kHelp[];

// Runs `gaugeview diff` with the words after "diff". Returns 0 when nothing differs, 1 when
// something does; throws cli::UsageError for a mistake in the command line and anything else
// for trouble (both exit 2: the caller runs it with cli::run_tool's failure code 2).
int run(int argc, char** argv);

}  // namespace diffcmd
