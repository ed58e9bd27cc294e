#pragma once

#include <string>
#include <vector>

#include "convert/Cleanup.h"
#include "convert/Options.h"

namespace zarn::convert {

// The zarn to run: the one --zarn names (a bare name is looked up on PATH), else the one
// installed next to this program, else the first on PATH. Throws std::runtime_error with
// the line to show when there is none that can run.
std::string locateZarn(const std::string& requested);

// What zarn is told on its standard input: the menu answers that choose the palette,
// then a lone "," for each file name so that it takes them from its arguments, then "ne"
// (no other image).
std::string zarnAnswers(Palette palette);

// Runs zarn in `directory` on `input`, writing `output` (names relative to the
// directory) as a user would, and judges the run by the output file and zarn's texts.
// Returns when the output is there; otherwise throws ConversionFailure with zarn's
// reason in English, its fault report passed on.
void runZarn(const std::string& zarn, const std::string& directory, Palette palette,
             const std::string& input, const std::string& output, Cleanup& cleanup);

}  // namespace zarn::convert
