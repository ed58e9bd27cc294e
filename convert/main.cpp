// zarn-convert: from an everyday image to a reduced one in one command, reduced by zarn's
// own code in this process.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "convert/Batch.h"
#include "convert/Cleanup.h"
#include "convert/Conversion.h"
#include "convert/Failure.h"
#include "convert/ImageLibrary.h"
#include "convert/Options.h"
#include "convert/OutputFile.h"
#include "convert/Quoting.h"
#include "convert/Sheet.h"
#include "convert/Workers.h"

namespace {

using namespace zarn::convert;

constexpr int kUsageError = 2;

int usageError(const std::string& message) {
    std::fprintf(stderr, "zarn-convert: %s\nTry 'zarn-convert --help' for more information.\n",
                 message.c_str());
    return kUsageError;
}

// Makes the output directory with the parents it lacks. Returns an error line, or
// nothing when the directory is there.
std::optional<std::string> makeOutputDirectory(const std::string& directory) {
    std::error_code error;
    if (std::filesystem::exists(directory, error) &&
        !std::filesystem::is_directory(directory, error)) {
        return "output directory " + quotedValue(directory) + " is not a directory";
    }
    std::filesystem::create_directories(directory, error);
    if (std::filesystem::is_directory(directory)) return std::nullopt;
    return "cannot make the output directory " + quotedValue(directory) + ": " +
           describeErrno(error.value());
}

// As cp takes it: an output that names a folder there (with or without a slash at its
// end) gets the result under the input's name in it. Returns a failure line when the
// name ends in a slash but no folder is there.
std::optional<std::string> outputIntoFolder(Options& options) {
    const std::string& output = options.output;
    if (output == kStandardStream) return std::nullopt;
    struct stat status {};
    const bool folder = ::stat(output.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    if (!folder) {
        if (!output.ends_with('/')) return std::nullopt;
        return "zarn-convert: " + shownName(output) + ": no such directory";
    }
    if (options.inputs.front() == kStandardStream) {
        return "zarn-convert: " + shownName(output) +
               ": is a directory, and standard input has no name to give its output there; "
               "name the output file";
    }
    options.outputDirectory = output;
    options.output.clear();
    return std::nullopt;
}

[[noreturn]] void end(Cleanup& cleanup, int code) {
    // libvips shuts down before the end, so that a signal meanwhile still ends the program
    // with 128 + the signal.
    stopImageLibrary();
    cleanup.exit(code);
}

[[noreturn]] void runSheet(Cleanup& cleanup, const Options& options) {
    const std::string& sheet = *options.sheet;
    if (sheet == kStandardStream && ::isatty(STDOUT_FILENO) == 1) {
        std::exit(
            usageError("standard output is a terminal, where a sheet would only garble the screen; "
                       "redirect it or name a file"));
    }
    const std::vector<FileIdentity> inputs = identitiesOf(options.inputs);
    try {
        const SheetReport report =
            writeSheet(options.inputs.front(), sheet, {options, cleanup, inputs, nullptr});
        tellSheet(options.inputs.front(), sheet, report, options.verbosity);
    } catch (const ConversionFailure& failure) {
        std::fprintf(stderr, "%s\n", failureLine(options.inputs.front(), sheet, failure).c_str());
        end(cleanup, 1);
    }
    end(cleanup, 0);
}

int run(Cleanup& cleanup, Options options) {
    if (options.sheet) runSheet(cleanup, options);
    if (options.inputs.front() == kStandardStream && ::isatty(STDIN_FILENO) == 1) {
        return usageError("standard input is a terminal; pipe an image in or name a file");
    }
    if (!options.outputDirectory) {
        if (options.output == kStandardStream && ::isatty(STDOUT_FILENO) == 1) {
            return usageError(
                "standard output is a terminal, where an image would only garble the screen; "
                "redirect it or name a file");
        }
        if (const auto failure = outputIntoFolder(options)) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            return 1;
        }
        if (options.format && !options.outputDirectory && options.output != kStandardStream) {
            return usageError(
                "--format applies to batch mode (--output-dir) and standard output (-) only");
        }
    }
    std::shared_ptr<OutputFolder> folder;
    if (options.outputDirectory) {
        if (const auto error = makeOutputDirectory(*options.outputDirectory)) {
            return usageError(*error);
        }
        try {
            folder = OutputFolder::open(*options.outputDirectory);
        } catch (const ConversionFailure& failure) {
            return usageError("output directory " + quotedValue(*options.outputDirectory) + ": " +
                              failure.what());
        }
    }
    // The whole run is planned before anything is converted: no output of it may replace
    // any of its inputs.
    const std::vector<Job> jobs = plannedJobs(options);
    const std::vector<FileIdentity> inputs = identitiesOf(options.inputs);
    unsigned workers = 1;
    if (options.outputDirectory) {
        workers = options.jobs != 0 ? options.jobs : processorCount();
        workers = std::min<unsigned>(workers, static_cast<unsigned>(jobs.size()));
    }
    // Conversions side by side keep the image library to one thread each.
    setImageLibraryThreads(workers > 1 ? 1 : 0);
    const int failures = runJobs(jobs, workers, {options, cleanup, inputs, folder});
    end(cleanup, failures == 0 ? 0 : 1);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// fontconfig, under the sheet's captions, keeps its font lists until the process ends and
// frees them only on a request that would pull them from under Pango; what it holds then
// is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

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
