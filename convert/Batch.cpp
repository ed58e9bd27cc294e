#include "convert/Batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "convert/Failure.h"

namespace zarn::convert {
namespace {

std::string shown(const std::string& name, const char* stream) {
    return name == kStandardStream ? std::string(stream) : name;
}

std::string dimensions(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string bytes(std::int64_t count) {
    char text[32];
    if (count >= 1'000'000) {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(count) / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(count) / 1e3);
    }
    return text;
}

std::string scaledNote(const Job& job, const ConversionReport& report) {
    return shown(job.input, "standard input") + ": scaled down from " +
           dimensions(report.sourceWidth, report.sourceHeight) + " to " +
           dimensions(report.width, report.height) + " pixels, zarn's limit";
}

std::string framesNote(const Job& job) {
    return shown(job.input, "standard input") +
           ": holds several frames; only the first is converted";
}

// Everything the run tells on standard error. Failure lines, notes and -v lines share it
// with the progress line: each replaces the progress line, which is drawn again below it.
class Report {
  public:
    Report(std::size_t total, Verbosity verbosity, bool batch)
        : total_(total),
          verbosity_(verbosity),
          batch_(batch),
          progressShown_(batch && ::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void done(const Job& job, const ConversionReport& report) {
        std::lock_guard lock(mutex_);
        ++done_;
        if (verbosity_ == Verbosity::EveryFile) {
            say(everyFileLine(job, report));
        } else if (verbosity_ == Verbosity::Notes) {
            // A batch sums its notes up at the end; a single image tells them at once.
            if (report.scaled()) {
                if (batch_)
                    ++scaled_;
                else
                    say("note: " + scaledNote(job, report));
            }
            if (report.moreFrames) {
                if (batch_)
                    ++multiFrame_;
                else
                    say("note: " + framesNote(job));
            }
        }
        draw();
    }

    void failed(const std::string& line) {
        std::lock_guard lock(mutex_);
        ++done_;
        ++failures_;
        write(line);
        draw();
    }

    void finish() {
        std::lock_guard lock(mutex_);
        if (progressShown_) std::fputs("\r\033[K", stderr);
        progressShown_ = false;
        if (scaled_ > 0) {
            say("note: " + count(scaled_) + " scaled down to zarn's limit (-v names them)");
        }
        if (multiFrame_ > 0) {
            say("note: " + count(multiFrame_) +
                " several frames, of which only the first is converted (-v names them)");
        }
    }

    int failures() const { return static_cast<int>(failures_); }

  private:
    static std::string count(std::size_t images) {
        return images == 1 ? std::string("1 image was") : std::to_string(images) + " images were";
    }

    std::string everyFileLine(const Job& job, const ConversionReport& report) const {
        const std::string input = shown(job.input, "standard input");
        const std::string output = shown(job.output, "standard output");
        if (report.skipped) return input + ": " + output + " exists, left as it is";
        std::string line = input + " (" + dimensions(report.sourceWidth, report.sourceHeight) +
                           ", " + bytes(report.inputBytes) + ") -> " + output + " (" +
                           dimensions(report.width, report.height);
        if (report.outputBytes > 0) line += ", " + bytes(report.outputBytes);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", report.seconds);
        line += "), palette " + std::string(paletteName(job.palette)) + ", " + seconds;
        if (report.scaled()) line += ", scaled down to zarn's limit";
        if (report.moreFrames) line += ", first frame only";
        return line;
    }

    void say(const std::string& text) { write("zarn-convert: " + text); }

    void write(const std::string& line) {
        const std::string text = (progressShown_ ? "\r\033[K" : "") + line + "\n";
        std::fputs(text.c_str(), stderr);
    }

    void draw() {
        if (!progressShown_) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "\r\033[K%zu/%zu done, %zu failed, %.1f images/s", done_, total_,
                     failures_, seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    std::size_t total_;
    Verbosity verbosity_;
    bool batch_;
    bool progressShown_;
    std::chrono::steady_clock::time_point start_;
    std::size_t done_ = 0;
    std::size_t failures_ = 0;
    std::size_t scaled_ = 0;
    std::size_t multiFrame_ = 0;
};

}  // namespace

std::string failureLine(const Job& job, const ConversionFailure& failure) {
    const std::string name = failure.file() == FailedFile::Input
                                 ? shown(job.input, "standard input")
                                 : shown(job.output, "standard output");
    return "zarn-convert: " + name + ": " + failure.what();
}

std::vector<Job> plannedJobs(const Options& options) {
    const bool several = options.palettes.size() > 1;
    std::vector<Job> jobs;
    if (!options.outputDirectory) {
        for (const Palette palette : options.palettes) {
            Job job{options.inputs.front(), options.output, palette, {}, {}};
            if (several) job.output = paletteOutputName(options.output, palette);
            if (job.output == kStandardStream) job.format = options.format;
            jobs.push_back(std::move(job));
        }
        return jobs;
    }
    std::map<std::string, std::string> taken;  // output name -> the input that has it
    for (const std::string& input : options.inputs) {
        for (const Palette palette : options.palettes) {
            Job job{
                input,
                batchOutputName(*options.outputDirectory, input, options.format, palette, several),
                palette,
                options.format,
                {}};
            const auto [earlier, fresh] = taken.emplace(job.output, input);
            if (!fresh) {
                job.conflict = "is also the output of " + earlier->second + "; not converted";
            }
            jobs.push_back(std::move(job));
        }
    }
    return jobs;
}

int runJobs(const std::vector<Job>& jobs, unsigned workers, const Workplace& place) {
    Report report(jobs.size(), place.options.verbosity, place.options.outputDirectory.has_value());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < jobs.size(); index = next++) {
            const Job& job = jobs[index];
            try {
                report.done(job, convertOne(job, place));
            } catch (const ConversionFailure& failure) {
                report.failed(failureLine(job, failure));
            } catch (const std::exception& error) {
                report.failed("zarn-convert: " + shown(job.input, "standard input") + ": " +
                              error.what());
            }
        }
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
        for (std::thread& thread : threads) thread.join();
    }
    report.finish();
    return report.failures();
}

}  // namespace zarn::convert
