// zarn-convert: from an everyday image to a reduced one in one command, with the real
// zarn doing the reduction.
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "convert/Batch.h"
#include "convert/Cleanup.h"
#include "convert/Conversion.h"
#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/Options.h"
#include "convert/ZarnProcess.h"

namespace {

using namespace zarn::convert;

constexpr int kUsageError = 2;

int usageError(const std::string& message) {
    std::fprintf(stderr, "zarn-convert: %s\nTry 'zarn-convert --help' for more information.\n",
                 message.c_str());
    return kUsageError;
}

int failure(const std::string& line) {
    std::fprintf(stderr, "zarn-convert: %s\n", line.c_str());
    return 1;
}

// The processors this program may run on, which a container or taskset may make fewer
// than the machine has.
unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

std::string temporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}

int run(Cleanup& cleanup, const Options& options) {
    const bool batch = options.outputDirectory.has_value();
    if (batch) {
        struct stat status {};
        if (::stat(options.outputDirectory->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return usageError("output directory '" + *options.outputDirectory + "' does not exist");
        }
    }
    std::string zarn;
    try {
        zarn = locateZarn(options.zarn);
    } catch (const std::runtime_error& error) {
        return failure(error.what());
    }

    const std::vector<Job> jobs =
        batch ? batchJobs(options) : std::vector<Job>{{options.inputs.front(), options.output, {}}};
    unsigned workers = 1;
    if (batch) {
        workers = options.jobs != 0 ? options.jobs : processors();
        workers = std::min<unsigned>(workers, static_cast<unsigned>(jobs.size()));
    }
    setImageLibraryThreads(workers > 1 ? 1 : 0);

    const std::string base = temporaryBase();
    const std::string directory = cleanup.makeTemporaryDirectory(base + "/zarn-convert.XXXXXX");
    if (directory.empty()) {
        const int error = errno;
        stopImageLibrary();
        return failure("cannot make a temporary directory in " + base + ": " +
                       describeErrno(error));
    }
    const int failures = runJobs(jobs, workers, batch, {options, zarn, directory, cleanup});
    cleanup.remove(directory);
    cleanup.finish();
    stopImageLibrary();
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: every thread started from here on has the ending signals
    // blocked, so they reach only the cleanup's watcher.
    Cleanup& cleanup = Cleanup::start();
    const CommandLine line = parseCommandLine(argc, argv);
    switch (line.action) {
        case Action::ShowHelp:
            std::fputs(usageText().c_str(), stdout);
            return 0;
        case Action::ShowVersion:
            std::printf("zarn-convert %s\n", ZARN_VERSION);
            return 0;
        case Action::UsageError:
            return usageError(line.error);
        case Action::Convert:
            break;
    }
    return run(cleanup, line.options);
}
