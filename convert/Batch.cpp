/*
 * Plans which outputs a run makes, converts them on several threads and tells the user how it
 * went. plannedJobs turns the options into jobs, one per input, with a target for each palette. In
 * runJobs the threads draw jobs from a shared counter, pass each to convertJob and hand the
 * outcomes to one Report, whose mutex keeps its counts and its lines on standard error in order.
 * When the threads are done, the Report prints its summary and gives the number of failed outputs.
 */
#include "convert/Batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "convert/Failure.h"
#include "convert/Quoting.h"
#include "convert/Workers.h"

namespace zarn::convert {
namespace {

// The stream's own wording depends on the side it is used for, so the caller passes it in.
std::string shown(const std::string& name, const char* stream) {
    return name == kStandardStream ? std::string(stream) : shownName(name);
}

std::string dimensions(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Decimal units with one digit after the point: 512 gives "0.5 kB" and 1,234,567 gives "1.2 MB".
std::string bytes(std::int64_t count) {
    char text[32];
    if (count >= 1'000'000) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(count) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(count) / 1e3);
    }
    return text;
}

std::string scaledNote(const std::string& input, const ConversionReport& report) {
    return shown(input, "standard input") + ": scaled down from " +
           dimensions(report.sourceWidth, report.sourceHeight) + " to " +
           dimensions(report.width, report.height) + " pixels, zarn's limit";
}

std::string framesNote(const std::string& input) {
    return shown(input, "standard input") + ": holds several frames; only the first is converted";
}

std::string profileNote(const std::string& input, const std::string& reason) {
    return shown(input, "standard input") + ": its colour profile is set aside (" + reason +
           "); converted as if it had none";
}

// Everything the run tells on standard error. Failure lines, notes and -v lines share it
// with the progress line: each replaces the progress line, which is drawn again below it.
class Report {
  public:
    // The progress line needs both batch mode and a terminal, so that its escape sequences do not
    // end up in a log or a pipe.
    Report(std::size_t total, Verbosity verbosity, bool several, bool batch)
        : total_(total),
          verbosity_(verbosity),
          several_(several),
          progressShown_(batch && ::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    // Called by the worker threads, once per job. outcomes[i] belongs to job.targets[i], so there
    // must not be more outcomes than targets. The lock is held throughout, which keeps one job's
    // lines together.
    void finished(const Job& job, const std::vector<TargetOutcome>& outcomes) {
        std::lock_guard lock(mutex_);
        bool scaled = false;
        bool moreFrames = false;
        std::string profileSetAside;
        std::string lastFailure;  // an input's failure, told once for all its outputs
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const Target& target = job.targets[i];
            const TargetOutcome& outcome = outcomes[i];
            ++done_;
            if (outcome.failure) {
                ++failures_;
                const std::string line = failureLine(job.input, target.output, *outcome.failure);
                // Only the line is dropped when it repeats the one before; the count above still
                // rises. An input that fails alike for three palettes gives one line and three
                // failures.
                if (line != lastFailure) write(line);
                lastFailure = line;
                continue;
            }
            const ConversionReport& report = outcome.report;
            // The conditional picks which counter to raise, so an output left as it was does not
            // count as converted.
            ++(report.skipped ? skipped_ : converted_);
            if (verbosity_ == Verbosity::EveryFile) say(everyFileLine(job, target, report));
            // A skipped output was not converted, so it adds nothing to the notes.
            if (!report.skipped) {
                scaled = scaled || report.scaled();
                moreFrames = moreFrames || report.moreFrames;
                if (profileSetAside.empty()) profileSetAside = report.profileSetAside;
            }
        }
        if (verbosity_ == Verbosity::Notes) {
            // Several inputs sum their notes up at the end; a single one tells them at once,
            // once for all its outputs.
            const ConversionReport* first = firstDone(outcomes);
            if (scaled) {
                // Raised once per input, however many of its outputs were scaled: the closing note
                // counts images, not outputs.
                if (several_)
                    ++scaled_;
                else
                    say("note: " + scaledNote(job.input, *first));
            }
            if (moreFrames) {
                if (several_)
                    ++multiFrame_;
                else
                    say("note: " + framesNote(job.input));
            }
            if (!profileSetAside.empty()) {
                if (several_)
                    ++profilesSetAside_;
                else
                    say("note: " + profileNote(job.input, profileSetAside));
            }
        }
        // Comes after all of the job's lines, so the progress line stays at the bottom.
        draw();
    }

    // To be called once the workers are done. It erases the progress line even in a quiet run, and
    // clears the flag so that write() stops erasing before each line.
    void finish() {
        std::lock_guard lock(mutex_);
        if (progressShown_) std::fputs("\r\033[K", stderr);
        progressShown_ = false;
        if (verbosity_ == Verbosity::Quiet) return;
        // These three counts rise only at the Notes level with several inputs, so with -v, where
        // each file's line tells the same, nothing is repeated here.
        if (scaled_ > 0) {
            say("note: " + count(scaled_) + " scaled down to zarn's limit (-v names them)");
        }
        if (multiFrame_ > 0) {
            say("note: " + count(multiFrame_) +
                " several frames, of which only the first is converted (-v names them)");
        }
        if (profilesSetAside_ > 0) {
            say("note: " + (profilesSetAside_ == 1
                                ? std::string("1 image had its colour profile set aside (-v "
                                              "names it)")
                                : std::to_string(profilesSetAside_) +
                                      " images had their colour profiles set aside (-v names "
                                      "them)"));
        }
        // Counts outputs, not inputs: one input converted with two palettes gets the summary too.
        if (total_ > 1) {
            char line[160];
            std::snprintf(line, sizeof line, "%zu converted, %zu failed, %zu skipped in %.1f s",
                          converted_, failures_, skipped_, secondsSinceStart());
            say(line);
        }
    }

    // Takes no lock; runJobs reads it last, when no worker reports any more.
    int failures() const { return static_cast<int>(failures_); }

  private:
    // Brings the verb along so the callers' sentences agree: "1 image was scaled down", "3 images
    // were scaled down".
    static std::string count(std::size_t images) {
        return images == 1 ? std::string("1 image was") : std::to_string(images) + " images were";
    }

    // Despite its name it wants an output that was scaled as well as converted, because its sizes
    // go into the scaling note. Gives null when there is none.
    static const ConversionReport* firstDone(const std::vector<TargetOutcome>& outcomes) {
        for (const TargetOutcome& outcome : outcomes) {
            if (!outcome.failure && !outcome.report.skipped && outcome.report.scaled()) {
                return &outcome.report;
            }
        }
        return nullptr;
    }

    double secondsSinceStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    // A full line reads like "a.jpg (4000 x 3000, 2.5 MB) -> a.png (800 x 600, 310.0 kB), palette
    // NAME, 0.42 s", followed by whatever else applies. A skipped output has no sizes or time to
    // show and returns early.
    std::string everyFileLine(const Job& job, const Target& target,
                              const ConversionReport& report) const {
        const std::string input = shown(job.input, "standard input");
        const std::string output = shown(target.output, "standard output");
        if (report.skipped) return input + ": " + output + " exists, left as it is";
        std::string line = input + " (" + dimensions(report.sourceWidth, report.sourceHeight) +
                           ", " + bytes(report.inputBytes) + ") -> " + output + " (" +
                           dimensions(report.width, report.height);
        // The size is left out when the report holds none.
        if (report.outputBytes > 0) line += ", " + bytes(report.outputBytes);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", report.seconds);
        line += "), palette " + std::string(paletteName(target.palette)) + ", " + seconds;
        if (report.scaled()) line += ", scaled down to zarn's limit";
        if (report.moreFrames) line += ", first frame only";
        if (!report.profileSetAside.empty()) {
            line += ", colour profile set aside (" + report.profileSetAside + ")";
        }
        return line;
    }

    void say(const std::string& text) { write("zarn-convert: " + text); }

    // The caller holds the mutex. The carriage return and the escape sequence go to the start of
    // the progress line and clear it, so a shorter message leaves no remains behind. The whole
    // line goes out in one call.
    void write(const std::string& line) {
        const std::string text = (progressShown_ ? "\r\033[K" : "") + line + "\n";
        std::fputs(text.c_str(), stderr);
    }

    // Rewrites the line in place without a newline, hence the explicit flush. The done count and
    // the rate include failed and skipped outputs; the rate is 0 while no time has passed, to
    // avoid dividing by zero.
    void draw() {
        if (!progressShown_) return;
        const double seconds = secondsSinceStart();
        std::fprintf(stderr, "\r\033[K%zu/%zu done, %zu failed, %.1f images/s", done_, total_,
                     failures_, seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
        std::fflush(stderr);
    }

    // Guards the counters and the progress flag, and also the order of what is written to standard
    // error.
    std::mutex mutex_;
    // Outputs of the whole run, the same unit as done_, converted_, failures_ and skipped_; the
    // three note counters below count inputs.
    std::size_t total_;
    Verbosity verbosity_;
    bool several_;  // more than one input: notes are summed up at the end
    bool progressShown_;
    std::chrono::steady_clock::time_point start_;
    std::size_t done_ = 0;
    std::size_t converted_ = 0;
    std::size_t failures_ = 0;
    std::size_t skipped_ = 0;
    std::size_t scaled_ = 0;
    std::size_t multiFrame_ = 0;
    std::size_t profilesSetAside_ = 0;
};

}  // namespace

// Writes straight to standard error without a Report, so it has no progress line to erase and
// takes no lock. The image part of the report has the picture's sizes, while width and height on
// the report itself are the sheet's. A quiet run prints nothing.
void tellSheet(const std::string& input, const std::string& sheet, const SheetReport& report,
               Verbosity verbosity) {
    const ConversionReport& image = report.image;
    if (verbosity == Verbosity::EveryFile) {
        // The strings behind the c_str() calls are temporaries that live until this whole call
        // ends, so they must stay inside the argument list.
        std::fprintf(stderr,
                     "zarn-convert: %s (%s, %s) -> %s (%s, %s), sheet of %s as zarn takes it, "
                     "%.2f s%s%s%s\n",
                     shown(input, "standard input").c_str(),
                     dimensions(image.sourceWidth, image.sourceHeight).c_str(),
                     bytes(image.inputBytes).c_str(), shown(sheet, "standard output").c_str(),
                     dimensions(report.width, report.height).c_str(),
                     bytes(image.outputBytes).c_str(),
                     dimensions(image.width, image.height).c_str(), image.seconds,
                     image.scaled() ? ", scaled down to zarn's limit" : "",
                     image.moreFrames ? ", first frame only" : "",
                     image.profileSetAside.empty()
                         ? ""
                         : (", colour profile set aside (" + image.profileSetAside + ")").c_str());
    } else if (verbosity == Verbosity::Notes) {
        if (image.scaled()) {
            std::fprintf(stderr, "zarn-convert: note: %s\n", scaledNote(input, image).c_str());
        }
        if (image.moreFrames) {
            std::fprintf(stderr, "zarn-convert: note: %s\n", framesNote(input).c_str());
        }
        if (!image.profileSetAside.empty()) {
            std::fprintf(stderr, "zarn-convert: note: %s\n",
                         profileNote(input, image.profileSetAside).c_str());
        }
    }
}

std::string failureLine(const std::string& input, const std::string& output,
                        const ConversionFailure& failure) {
    // The failure itself says which side it concerns, and only that file is named. Failures of the
    // input therefore read the same for every output, which lets finished() drop the repeats.
    const std::string name = failure.file() == FailedFile::Input ? shown(input, "standard input")
                                                                 : shown(output, "standard output");
    return "zarn-convert: " + name + ": " + failure.what();
}

std::vector<FileIdentity> identitiesOf(const std::vector<std::string>& inputs) {
    std::vector<FileIdentity> identities;
    for (const std::string& input : inputs) {
        // Standard input has no name to look up.
        if (input == kStandardStream) continue;
        // An input without an identity is left out, so the result can be shorter than the inputs
        // and must not be matched to them by index.
        if (const auto identity = identityOf(input)) identities.push_back(*identity);
    }
    return identities;
}

std::vector<Job> plannedJobs(const Options& options) {
    const bool several = options.palettes.size() > 1;
    std::vector<Job> jobs;
    // Without an output directory only the first input is used, so there has to be at least one.
    if (!options.outputDirectory) {
        Job job{options.inputs.front(), {}};
        for (const Palette palette : options.palettes) {
            Target target{palette, options.output, {}, {}};
            // With several palettes each needs a name of its own, or the later outputs would take
            // the place of the earlier ones.
            if (several) target.output = paletteOutputName(options.output, palette);
            // Tested after the palette has had its effect on the name. Only a target on standard
            // output gets its format here, PNG unless another was asked for.
            if (target.output == kStandardStream) {
                target.format = options.format.value_or(OutputFormat::Png);
            }
            job.targets.push_back(std::move(target));
        }
        jobs.push_back(std::move(job));
        return jobs;
    }
    const OutputFormat format = options.format.value_or(OutputFormat::Png);
    std::map<std::string, std::string> taken;  // output name -> the input that has it
    for (const std::string& input : options.inputs) {
        Job job{input, {}};
        for (const Palette palette : options.palettes) {
            Target target{
                palette,
                batchOutputName(*options.outputDirectory, input, format, palette, several),
                format,
                {}};
            // emplace keeps an existing entry, so earlier leads to the input that claimed the name
            // first. If photo.png and then photo.jpg both give photo.png in the directory, the
            // second target gets the conflict text naming both. It stays in its job, so it still
            // counts towards the total.
            const auto [earlier, fresh] = taken.emplace(target.output, input);
            if (!fresh) {
                target.conflict = shownName(target.output) + " is also the output of " +
                                  shownName(earlier->second) + "; not converted";
            }
            job.targets.push_back(std::move(target));
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// More than one job makes the Report sum up its notes, and an output directory makes it a batch
// run that may show progress.
int runJobs(const std::vector<Job>& jobs, unsigned workers, const Workplace& place) {
    std::size_t total = 0;
    for (const Job& job : jobs) total += job.targets.size();
    Report report(total, place.options.verbosity, jobs.size() > 1,
                  place.options.outputDirectory.has_value());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // The atomic increment hands each index to one thread only. A thread stops when it draws
        // an index past the last job, so the counter may end above the number of jobs.
        for (std::size_t index = next++; index < jobs.size(); index = next++) {
            const Job& job = jobs[index];
            std::vector<TargetOutcome> outcomes;
            try {
                outcomes = convertJob(job, place);
            } catch (const std::exception& error) {
                TargetOutcome failed;
                failed.failure = ConversionFailure(FailedFile::Input, error.what());
                outcomes.assign(job.targets.size(), failed);
            }
            report.finished(job, outcomes);
        }
    };
    // work refers to the counter, the report and the jobs by reference, so all threads must be
    // done with it before this returns. Only then may finish() print the totals.
    runOnThreads(workers, work);
    report.finish();
    return report.failures();
}

}  // namespace zarn::convert
