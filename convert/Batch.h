#pragma once

#include <vector>

#include "convert/Conversion.h"
#include "convert/Failure.h"

namespace zarn::convert {

// The jobs of a run: the input with its output in single mode, or every input with its
// output in the output directory in batch mode; one job per palette with --palette all.
// An output name that an earlier job already takes (photo.png and photo.jpg in one
// directory) is not written, so that neither result silently replaces the other.
std::vector<Job> plannedJobs(const Options& options);

// A conversion's failure as the one line that tells it: "zarn-convert: NAME: REASON".
std::string failureLine(const Job& job, const ConversionFailure& failure);

// Runs the jobs on `workers` threads, each taking the next job when it is done with one.
// Every failure is one line on standard error, and so are the notes and the -v lines as
// the options ask; a progress line is kept on standard error in batch mode when it is a
// terminal. Returns the number of failures.
int runJobs(const std::vector<Job>& jobs, unsigned workers, const Workplace& place);

}  // namespace zarn::convert
