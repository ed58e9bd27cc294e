#pragma once

#include <vector>

#include "convert/Conversion.h"

namespace zarn::convert {

// The jobs of a batch: every input with its output in the output directory. An input
// whose output name an earlier input already takes (photo.png and photo.jpg) is not
// converted, so that neither result silently replaces the other.
std::vector<Job> batchJobs(const Options& options);

// Runs the jobs on `workers` threads, each taking the next job when it is done with one.
// Every failure is one line on standard error; a progress line is kept on standard error
// while `showProgress` and standard error is a terminal. Returns the number of failures.
int runJobs(const std::vector<Job>& jobs, unsigned workers, bool showProgress,
            const Workplace& place);

}  // namespace zarn::convert
