/*
 * Runs a program as a child process, feeds its standard input and collects what it writes, over
 * pipes or on a pseudo-terminal. Both entry points open their descriptors and fork; the child
 * wires its ends to 0, 1 and 2 and goes on to execChild, while the parent closes its copies of
 * those ends and hands the others to pump. One poll loop in pump types the input, gathers the
 * output and enforces the timeout, and the child is reaped before the result is returned.
 */
#include "tests/support/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace zarn::testing {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(what);
}

// The pointers lead into `program` and `options.arguments`, so both must stay alive and unchanged
// until execv; the closing null marks the end of the list for it.
std::vector<char*> argv(const std::string& program, const RunOptions& options) {
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : options.arguments) {
        args.push_back(const_cast<char*>(argument.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// Called in the forked child. Failures reach the parent only as exit codes: 126 for the directory,
// 127 for execv. _exit keeps the copy of the test process from running its exit handlers or
// flushing its stdio buffers. A relative `program` is resolved after the chdir.
[[noreturn]] void execChild(const std::string& program, const RunOptions& options) {
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
        _exit(126);
    if (options.keyboardSignals) {
        // As started from a shell on a terminal, whatever the test runner inherited.
        signal(SIGINT, SIG_DFL);
        // An ignored signal and a blocked one both survive execv, so resetting only the handler
        // could still leave the interrupt without effect.
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    }
    auto args = argv(program, options);
    execv(program.c_str(), args.data());
    _exit(127);
}

// Feeds `input` to `inputFd` and gathers `outFd` and `errFd` until both close, then
// waits for the child. `inputFd` is closed after the last byte unless `keepInput`.
ProcessResult pump(pid_t child, int inputFd, int outFd, int errFd, std::string_view typed,
                   bool keepInput, const RunOptions& options) {
    ProcessResult result;
    const auto deadline = Clock::now() + options.timeout;
    std::string input(typed);
    std::size_t sent = 0;
    bool laterPending = static_cast<bool>(options.typeLaterWhen);
    // With nothing to send, the input is never polled and the close inside the loop is never
    // reached, so end of input has to be given here.
    if (!keepInput && input.empty() && !laterPending) {
        close(inputFd);
        inputFd = -1;
    }
    bool outOpen = true;
    bool errOpen = true;
    // The end of both streams stops the loop, not the child's exit: a descendant that holds one of
    // them open keeps it running until the deadline.
    while (outOpen || errOpen) {
        if (laterPending && options.typeLaterWhen(result)) {
            input += options.typedLater;
            laterPending = false;
        }
        pollfd fds[3];
        nfds_t count = 0;
        // Slots shift as streams close, and -1 means not polled this round. Once standard output
        // has ended, standard error takes slot 0.
        int outSlot = -1, errSlot = -1, inSlot = -1;
        if (outOpen) {
            outSlot = static_cast<int>(count);
            fds[count++] = {outFd, POLLIN, 0};
        }
        if (errOpen) {
            errSlot = static_cast<int>(count);
            fds[count++] = {errFd, POLLIN, 0};
        }
        // Polled only while bytes are left; an idle writable descriptor would make each poll
        // return at once and turn the loop into a busy wait.
        if (inputFd >= 0 && sent < input.size()) {
            inSlot = static_cast<int>(count);
            fds[count++] = {inputFd, POLLOUT, 0};
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        // While input waits for its moment, look often; otherwise only the deadline counts.
        const long long wait = laterPending ? 1 : 1000;
        const int ready =
            poll(fds, count, static_cast<int>(std::min<long long>(left.count(), wait)));
        if (ready < 0 && errno != EINTR) fail("poll");
        // A poll that timed out or was interrupted left nothing to read, so go round again to ask
        // `typeLaterWhen` and check the deadline.
        if (ready <= 0) continue;
        char buffer[65536];
        auto drain = [&](int slot, int fd, std::string& into, bool& open) {
            // A hangup can arrive while bytes are still buffered, so it leads to a read as well;
            // only a read that yields nothing closes the stream.
            if (slot < 0 || !(fds[slot].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                into.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                open = false;  // end of the stream (EIO on a terminal whose slave closed)
            }
        };
        drain(outSlot, outFd, result.out, outOpen);
        drain(errSlot, errFd, result.err, errOpen);
        if (inSlot >= 0 && (fds[inSlot].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t put = write(inputFd, input.data() + sent, input.size() - sent);
            if (put > 0) sent += static_cast<std::size_t>(put);
            // Once the reader is gone (EPIPE), the rest of the input counts as sent, so the loop
            // goes on collecting output.
            if (put < 0 && errno != EINTR && errno != EAGAIN) sent = input.size();
            if (sent == input.size() && !keepInput && !laterPending) {
                close(inputFd);
                inputFd = -1;
            }
        }
    }
    // Reached with the input still open when the loop ended before all of it was sent, or while
    // later input was pending.
    if (inputFd >= 0 && !keepInput) close(inputFd);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

ProcessResult runPiped(const std::string& program, std::string_view input,
                       const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) fail("pipe");
    // Applies to the whole test process: writing to a child that has closed its input then fails
    // with EPIPE, which pump handles, instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1]: holding a write end of its own standard input, it would
        // never meet end of input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execChild(program, options);
    }
    close(in[0]);
    // While the parent holds these write ends, reads from the pipes never report the end, and pump
    // would run into its timeout.
    close(out[1]);
    close(err[1]);
    ProcessResult result = pump(child, in[1], out[0], err[0], input, false, options);
    close(out[0]);
    close(err[0]);
    return result;
}

ProcessResult runInTerminal(const std::string& program, std::string_view input,
                            const RunOptions& options) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt");
    const char* slaveName = ptsname(master);
    if (slaveName == nullptr) fail("ptsname");
    // Copied because ptsname may return static storage that a later call overwrites.
    const std::string slavePath = slaveName;
    // Set the terminal up before the program starts, so no typed byte meets other settings.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) fail("open slave");
    termios settings{};
    tcgetattr(slave, &settings);
    settings.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN));
    // Line mode is what makes 0x04 at the start of a line mean end of input.
    settings.c_lflag |= ICANON;
    if (options.keyboardSignals) {
        // NOFLSH: what the program wrote before the interrupt stays for the test to read.
        settings.c_lflag |= ISIG | NOFLSH;
        settings.c_cc[VINTR] = 0x03;
        // ISIG would enable the quit and suspend characters too; with both disabled, their bytes
        // still reach the program as input.
        settings.c_cc[VQUIT] = _POSIX_VDISABLE;
        settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    settings.c_oflag &= static_cast<tcflag_t>(~OPOST);
    // With ICRNL off, a typed CR doesn't end a line, so input needs "\n" before the program's read
    // returns.
    settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
    if (tcsetattr(slave, TCSANOW, &settings) != 0) fail("tcsetattr");
    int err[2];
    if (pipe(err) != 0) fail("pipe");
    const pid_t child = fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        // Only a session leader without a controlling terminal can acquire one, so setsid comes
        // before TIOCSCTTY. SIGINT from the keyboard goes to the terminal's foreground process
        // group.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(err[1], 2);
        close(slave);
        close(master);
        close(err[0]);
        close(err[1]);
        execChild(program, options);
    }
    close(slave);
    close(err[1]);
    // Keep the master open for input until the program is done: closing it would hang up
    // the terminal instead of delivering end of input.
    ProcessResult result = pump(child, master, master, err[0], input, true, options);
    close(master);
    close(err[0]);
    return result;
}

}  // namespace zarn::testing
