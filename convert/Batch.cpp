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

// The failure lines and the progress line share standard error: a failure line replaces
// the progress line, which is drawn again below it.
class Progress {
  public:
    Progress(std::size_t total, bool shown)
        : total_(total),
          shown_(shown && ::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void converted() {
        std::lock_guard lock(mutex_);
        ++done_;
        draw();
    }

    void failed(const std::string& line) {
        std::lock_guard lock(mutex_);
        ++done_;
        ++failures_;
        const std::string text = (shown_ ? "\r\033[K" : "") + line + "\n";
        std::fputs(text.c_str(), stderr);
        draw();
    }

    void finish() {
        std::lock_guard lock(mutex_);
        if (shown_) std::fputs("\n", stderr);
    }

    int failures() const { return static_cast<int>(failures_); }

  private:
    void draw() {
        if (!shown_) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::fprintf(stderr, "\r\033[K%zu/%zu done, %zu failed, %.1f images/s", done_, total_,
                     failures_, seconds > 0 ? static_cast<double>(done_) / seconds : 0.0);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    std::size_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
    std::size_t done_ = 0;
    std::size_t failures_ = 0;
};

std::string failureLine(const Job& job, const ConversionFailure& failure) {
    const std::string& name = failure.file() == FailedFile::Input ? job.input : job.output;
    return "zarn-convert: " + name + ": " + failure.what();
}

}  // namespace

std::vector<Job> batchJobs(const Options& options) {
    std::vector<Job> jobs;
    std::map<std::string, std::string> taken;  // output name -> the input that has it
    for (const std::string& input : options.inputs) {
        Job job{
            input,
            batchOutputName(*options.outputDirectory, input, options.batchFormat, options.palette),
            {}};
        const auto [earlier, fresh] = taken.emplace(job.output, input);
        if (!fresh) job.conflict = "is also the output of " + earlier->second + "; not converted";
        jobs.push_back(std::move(job));
    }
    return jobs;
}

int runJobs(const std::vector<Job>& jobs, unsigned workers, bool showProgress,
            const Workplace& place) {
    Progress progress(jobs.size(), showProgress);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t index = next++; index < jobs.size(); index = next++) {
            const Job& job = jobs[index];
            try {
                convertOne(job, place);
                progress.converted();
            } catch (const ConversionFailure& failure) {
                progress.failed(failureLine(job, failure));
            } catch (const std::exception& error) {
                progress.failed("zarn-convert: " + job.input + ": " + error.what());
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
    progress.finish();
    return progress.failures();
}

}  // namespace zarn::convert
