// What a whole conversion does when the platform fails it: every way a read, a write, an
// open or a close of the input or the output can go wrong, injected in memory, and signals
// that interrupt real calls on real descriptors.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/Program.h"
#include "platform/MemoryPlatform.h"
#include "platform/PosixPlatform.h"
#include "tests/support/Escape.h"

namespace zarn {
namespace {

using platform::Failure;
using platform::MemoryPlatform;
using testing::escape;

SampleStore& sharedStore() {
    static SampleStore store;
    return store;
}

// 30 x 20 grey samples: an input of three file blocks and an output of 7,451 bytes, so a
// failure can strike the header, the middle of the data, or the last block.
std::string greyInput() {
    std::string bytes = "P2\r\n# test\r\n30 20\r\n255\r\n";
    for (int k = 0; k < 600; ++k) {
        bytes += std::to_string((k * 37 + k / 30 * 11) % 256);
        bytes += k % 12 == 11 ? "\r\n" : " ";
    }
    return bytes;
}

constexpr const char* kInput = "slika.pgm";
constexpr const char* kOutput = "izhod.pgm";

constexpr const char* kMissingDialog =
    "Te datoteke ni v tem imeniku! Ali zelis pretvoriti katero drugo sliko (D/N)?";
constexpr const char* kExistingDialog =
    "Ta datoteka ze obstaja v tem imeniku! [1-ponovni vnos, 2-izhod]";
constexpr const char* kAnotherImage = "Ali zelis pretvoriti se kaksno drugo sliko (D/N)?";
constexpr const char* kFarewell =
    "    ****************************   NASVIDENJE   ***************************\r\n\r\n";

enum class End {
    Converted,       // the whole output, then the another-image question and the farewell
    MissingDialog,   // the input cannot be opened: its dialog, then "ne"
    ExistingDialog,  // the output cannot be created: its dialog, then "2"
    Report,          // a fault report and exit code 1
};

std::string answersFor(End end) {
    switch (end) {
        case End::MissingDialog:
            return "2\nslika.pgm\nne\n";
        case End::ExistingDialog:
            return "2\nslika.pgm\nizhod.pgm\n2\n";
        case End::Converted:
        case End::Report:
            break;
    }
    return "2\nslika.pgm\nizhod.pgm\nne\n";
}

std::string report(const char* statement, const char* file, const char* fault,
                   const char* message) {
    return std::string("\r\nrun-time error F") + fault + ": " + statement + "(" + file + ")\r\n- " +
           message + "\r\n";
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::optional<std::string> output;  // the bytes at the output's name, if anything is there
    std::string input;
};

Outcome convert(const std::function<void(MemoryPlatform&)>& inject, const std::string& answers) {
    MemoryPlatform memory;
    memory.addFile(kInput, greyInput());
    inject(memory);
    memory.setInput(answers);
    Outcome run;
    run.exitCode = runProgram(memory, {}, sharedStore());
    run.out = memory.standardOutput();
    run.err = memory.standardError();
    if (const MemoryPlatform::File* output = memory.find(kOutput)) run.output = output->bytes;
    run.input = memory.find(kInput)->bytes;
    EXPECT_EQ(memory.openHandles(), 0u) << "every handle is given back at the end";
    return run;
}

// Every failure a platform call can meet during one conversion, on either file. The
// output keeps exactly the bytes that reached it before the failure: a prefix of what a
// good run writes.
TEST(FaultInjection, EveryPlatformFailureOfAConversionEndsAsDefined) {
    const Outcome good = convert([](MemoryPlatform&) {}, answersFor(End::Converted));
    ASSERT_EQ(good.exitCode, 0) << escape(good.err);
    ASSERT_TRUE(good.output.has_value());
    const std::string full = *good.output;
    ASSERT_EQ(full.size(), 7451u);

    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Case {
        const char* name;
        std::function<void(MemoryPlatform&)> inject;
        End end;
        std::string err;                 // standard error, exactly
        std::size_t kept = kNone;        // bytes of the good output the output file holds
        const char* existing = nullptr;  // bytes already at the output's name
    };
    const auto onInput = [](auto change) {
        return [change](MemoryPlatform& memory) { change(memory.find(kInput)->faults); };
    };
    const auto onOutput = [](auto change) {
        return [change](MemoryPlatform& memory) { change(memory.newFileFaults); };
    };
    const Case cases[] = {
        // --- opening the input: every refusal offers to name another file
        {"input missing", onInput([](auto& f) { f.openFailure = Failure::NoSuchFile; }),
         End::MissingDialog, ""},
        {"input is a directory", [](MemoryPlatform& m) { m.find(kInput)->directory = true; },
         End::MissingDialog, ""},
        {"input protected", onInput([](auto& f) { f.openFailure = Failure::AccessDenied; }),
         End::MissingDialog, ""},
        {"input name refused", onInput([](auto& f) { f.openFailure = Failure::InvalidArgument; }),
         End::MissingDialog, ""},
        {"no handle left for the input", [](MemoryPlatform& m) { m.maxOpenHandles = 0; },
         End::MissingDialog, ""},
        {"input opens read-only", [](MemoryPlatform& m) { m.find(kInput)->readOnly = true; },
         End::Converted, "", full.size()},
        // --- reading the input
        {"input I/O error in the header",
         onInput([](auto& f) { f.readFailure = Failure::IoError; }), End::Report,
         report("READ", kInput, "6500", "file not open for reading or file locked")},
        {"input I/O error in the samples", onInput([](auto& f) {
             f.readFailure = Failure::IoError;
             f.failureOffset = 1024;
         }),
         End::Report, report("READ", kInput, "6500", "file not open for reading or file locked")},
        {"input locked in the samples", onInput([](auto& f) {
             f.readFailure = Failure::AccessDenied;
             f.failureOffset = 2048;
         }),
         End::Report, report("READ", kInput, "6500", "file not open for reading or file locked")},
        // --- closing the input
        {"input close fails", onInput([](auto& f) { f.closeFailure = Failure::IoError; }),
         End::Report, report("CLOSE", kInput, "6420", "error during write")},
        // --- creating the output: every refusal shows the existing-output dialog
        {"output exists", [](MemoryPlatform& m) { m.addFile(kOutput, "old\r\n"); },
         End::ExistingDialog, "", kNone, "old\r\n"},
        {"output directory protected",
         onOutput([](auto& f) { f.openFailure = Failure::AccessDenied; }), End::ExistingDialog, ""},
        {"output name refused", onOutput([](auto& f) { f.openFailure = Failure::InvalidArgument; }),
         End::ExistingDialog, ""},
        {"no handle left for the output",
         onOutput([](auto& f) { f.openFailure = Failure::TooManyOpen; }), End::ExistingDialog, ""},
        // --- writing the output
        {"device full at once", onOutput([](auto& f) { f.spaceLimit = 0; }), End::Report,
         report("WRITE", kOutput, "6422", "no space left on device"), 0},
        {"device full in the samples", onOutput([](auto& f) { f.spaceLimit = 3000; }), End::Report,
         report("WRITE", kOutput, "6422", "no space left on device"), 3000},
        {"device full for the last block", onOutput([](auto& f) { f.spaceLimit = 7168; }),
         End::Report, report("CLOSE", kOutput, "6422", "no space left on device"), 7168},
        {"output locked at a block", onOutput([](auto& f) {
             f.writeFailure = Failure::AccessDenied;
             f.failureOffset = 2048;
         }),
         End::Report, report("WRITE", kOutput, "6421", "file read-only or locked against writing"),
         2048},
        {"output I/O error inside a block", onOutput([](auto& f) {
             f.writeFailure = Failure::IoError;
             f.failureOffset = 4500;
         }),
         End::Report, report("WRITE", kOutput, "6420", "error during write"), 4500},
        {"output I/O error in the last block", onOutput([](auto& f) {
             f.writeFailure = Failure::IoError;
             f.failureOffset = 7200;
         }),
         End::Report, report("CLOSE", kOutput, "6420", "error during write"), 7200},
        // A report is the program's last word: the close at the program's end, failing in its
        // turn, adds no second one.
        {"output I/O error, then its close fails too", onOutput([](auto& f) {
             f.writeFailure = Failure::IoError;
             f.failureOffset = 3072;
             f.closeFailure = Failure::IoError;
         }),
         End::Report, report("WRITE", kOutput, "6420", "error during write"), 3072},
        {"input I/O error, then its close fails too", onInput([](auto& f) {
             f.readFailure = Failure::IoError;
             f.closeFailure = Failure::IoError;
         }),
         End::Report, report("READ", kInput, "6500", "file not open for reading or file locked")},
        // --- closing the output: everything was written, yet the close says it may be lost
        {"output close finds the device full",
         onOutput([](auto& f) { f.closeFailure = Failure::NoSpace; }), End::Report,
         report("CLOSE", kOutput, "6422", "no space left on device"), full.size()},
        {"output close refused", onOutput([](auto& f) { f.closeFailure = Failure::AccessDenied; }),
         End::Report, report("CLOSE", kOutput, "6421", "file read-only or locked against writing"),
         full.size()},
        {"output close I/O error", onOutput([](auto& f) { f.closeFailure = Failure::IoError; }),
         End::Report, report("CLOSE", kOutput, "6420", "error during write"), full.size()},
        // --- calls interrupted by a signal are retried and never reported
        {"input calls interrupted", onInput([](auto& f) {
             f.interruptedOpens = 2;
             f.interruptedReads = 5;
             f.interruptedCloses = 1;
         }),
         End::Converted, "", full.size()},
        {"output calls interrupted", onOutput([](auto& f) {
             f.interruptedOpens = 1;
             f.interruptedWrites = 5;
             f.interruptedCloses = 1;
         }),
         End::Converted, "", full.size()},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = convert(
            [&](MemoryPlatform& memory) {
                if (c.existing != nullptr) memory.addFile(kOutput, c.existing);
                c.inject(memory);
            },
            answersFor(c.end));
        EXPECT_EQ(run.exitCode, c.end == End::Report ? 1 : 0);
        EXPECT_EQ(escape(run.err), escape(c.err));
        EXPECT_EQ(run.input, greyInput()) << "the input is never changed";

        if (c.existing != nullptr) {
            EXPECT_EQ(run.output, std::optional<std::string>(c.existing));
        } else if (c.kept == kNone) {
            EXPECT_FALSE(run.output.has_value()) << "nothing is created";
        } else {
            ASSERT_TRUE(run.output.has_value());
            EXPECT_EQ(run.output->size(), c.kept);
            EXPECT_TRUE(*run.output == full.substr(0, c.kept)) << "not a prefix of the good output";
        }

        switch (c.end) {
            case End::Converted:
                EXPECT_NE(run.out.find(kAnotherImage), std::string::npos) << escape(run.out);
                EXPECT_TRUE(run.out.ends_with(kFarewell)) << escape(run.out);
                break;
            case End::MissingDialog:
            case End::ExistingDialog: {
                const char* dialog = c.end == End::MissingDialog ? kMissingDialog : kExistingDialog;
                EXPECT_NE(run.out.find(std::string("\r\n") + dialog + "\r\n"), std::string::npos)
                    << escape(run.out);
                EXPECT_TRUE(run.out.ends_with(kFarewell)) << escape(run.out);
                break;
            }
            case End::Report:
                EXPECT_EQ(run.out.find("NASVIDENJE"), std::string::npos) << escape(run.out);
                break;
        }
    }
}

// --- real calls interrupted by real signals ------------------------------------------------

std::atomic<int> alarms{0};

void countAlarm(int) {
    alarms.fetch_add(1);
}

// A handler installed without SA_RESTART, so that a blocked read or write really returns
// early with EINTR or a short count, and a timer that keeps firing; restored afterwards.
class AlarmStorm {
  public:
    AlarmStorm() {
        alarms = 0;
        struct sigaction action {};
        action.sa_handler = countAlarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &previous_);
        const itimerval every{{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every, &previousTimer_);
    }
    ~AlarmStorm() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
        setitimer(ITIMER_REAL, &previousTimer_, nullptr);
    }
    AlarmStorm(const AlarmStorm&) = delete;
    AlarmStorm& operator=(const AlarmStorm&) = delete;

    // Starts `body` on a thread that never takes the alarm, so that every alarm lands on
    // the calling thread, in the middle of its platform call.
    static std::thread sideThread(std::function<void()> body) {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &alarm, &before);
        std::thread side(std::move(body));
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return side;
    }

  private:
    struct sigaction previous_ {};
    itimerval previousTimer_{};
};

// Waits until `count` alarms have come, so the other side is surely blocked meanwhile.
void awaitAlarms(int count) {
    while (alarms.load() < count) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) % 251);
    return bytes;
}

TEST(InterruptedCalls, ARealReadIsRetriedNotReported) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string data = pattern(64 * 1024);
    constexpr std::size_t kPieces = 64;
    AlarmStorm storm;
    // The writer waits for alarms before each piece, so the reader sits blocked in its read
    // while they arrive.
    std::thread writer = AlarmStorm::sideThread([&] {
        const std::size_t piece = data.size() / kPieces;
        for (std::size_t i = 0; i < kPieces; ++i) {
            awaitAlarms(static_cast<int>(3 * (i + 1)));
            std::size_t sent = 0;
            while (sent < piece) {
                const ssize_t put = write(ends[1], data.data() + i * piece + sent, piece - sent);
                if (put > 0) sent += static_cast<std::size_t>(put);
            }
        }
        close(ends[1]);
    });
    platform::PosixPlatform posix;
    std::string got;
    platform::Transfer read;
    char buffer[1024];
    do {
        read = posix.read(ends[0], buffer, sizeof buffer);
        got.append(buffer, read.count);
    } while (read.failure == Failure::None && read.count > 0);
    writer.join();
    close(ends[0]);
    EXPECT_EQ(read.failure, Failure::None);
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size() << " bytes";
    EXPECT_GE(alarms.load(), static_cast<int>(3 * kPieces));
}

TEST(InterruptedCalls, ARealWriteIsRetriedNotReported) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Several times what a pipe holds: the write blocks, and the alarms cut it short again
    // and again while the reader drains slowly.
    const std::string data = pattern(1024 * 1024);
    AlarmStorm storm;
    std::string got;
    std::thread reader = AlarmStorm::sideThread([&] {
        char buffer[4096];
        for (int pieces = 0;; ++pieces) {
            awaitAlarms(pieces / 4);
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
    });
    platform::PosixPlatform posix;
    const platform::Transfer sent = posix.write(ends[1], data.data(), data.size());
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(sent.failure, Failure::None);
    EXPECT_EQ(sent.count, data.size());
    EXPECT_TRUE(got == data) << "got " << got.size() << " of " << data.size() << " bytes";
}

}  // namespace
}  // namespace zarn
