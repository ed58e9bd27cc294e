#pragma once

#include <string>
#include <vector>

#include "convert/Conversion.h"
#include "convert/Failure.h"
#include "convert/Sheet.h"

namespace zarn::convert {

// The jobs of a run, planned whole before anything is converted: the input with its
// output (or one output per palette) in single mode, or every input with its outputs in
// the output directory in batch mode. An output name that an earlier input already takes
// (photo.png and photo.jpg in one directory) is not written, so that neither result
// silently replaces the other; the line names both inputs.
std::vector<Job> plannedJobs(const Options& options);

// The files of the run's inputs as they are now: no output of the run may replace any.
std::vector<FileIdentity> identitiesOf(const std::vector<std::string>& inputs);

// A conversion's failure as the one line that tells it: "zarn-convert: NAME: REASON".
std::string failureLine(const std::string& input, const std::string& output,
                        const ConversionFailure& failure);

// Runs the jobs on up to `workers` threads, each taking the next job when it is done with
// one; fewer when the system will not start as many. Every failure is one line on standard
// error, and so are the notes and the -v lines as the options ask; a progress line is kept
// on standard error in batch mode when it is a terminal, and a run of more than one output
// ends with a line that sums it up. Returns the number of failed outputs.
int runJobs(const std::vector<Job>& jobs, unsigned workers, const Workplace& place);

// Tells on standard error what writing a sheet did, as the options ask: its notes, or its
// -v line.
void tellSheet(const std::string& input, const std::string& sheet, const SheetReport& report,
               Verbosity verbosity);

}  // namespace zarn::convert
