#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::testing {

// What a run of the real program left behind.
struct ProcessResult {
    std::string out;    // standard output, byte for byte
    std::string err;    // standard error, byte for byte
    int exitCode = -1;  // -1 when the process ended by a signal
    int signal = 0;     // the signal that ended it, 0 when it exited
    bool timedOut = false;
};

struct RunOptions {
    std::vector<std::string> arguments;  // after the program name
    std::string workingDirectory;        // empty: the current one
    std::chrono::milliseconds timeout{60'000};
    // Input that must wait for something the program does (a file it creates, a prompt it
    // shows): typed once `typeLaterWhen` holds, which is asked again and again, with the
    // output so far, while the program runs.
    std::function<bool(const ProcessResult& soFar)> typeLaterWhen;
    std::string typedLater;
    // runInTerminal: the terminal turns the interrupt character (Ctrl+C, 0x03) into SIGINT
    // for the program, as a user's terminal does. Every other byte is still typed through.
    bool keyboardSignals = false;
};

// Runs `program` with `input` on a pipe as standard input (closed after the bytes, so
// the program then meets end of input), standard output and error on pipes.
ProcessResult runPiped(const std::string& program, std::string_view input,
                       const RunOptions& options = {});

// Runs `program` on a pseudo-terminal that translates no byte (no echo, no output
// processing, no CR-to-NL mapping on input; lines are still delivered one per read):
// standard input and output are the terminal, standard error a pipe. `input` is typed
// as it stands; "\x04" at the start of a line is end of input.
ProcessResult runInTerminal(const std::string& program, std::string_view input,
                            const RunOptions& options = {});

}  // namespace zarn::testing
