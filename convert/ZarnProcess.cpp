/*
 * Finds a zarn executable and runs it as a child on one image, answering its menus through a pipe
 * and gathering what it prints. runZarn spawns the child, drops its own copies of the child's pipe
 * ends, sends the answers, reads both output streams to their end and only then waits for the exit
 * status. Changing that order can leave the two processes waiting for each other. The outcome is
 * judged in steps: a signal, the exit code, known refusals in the printed text, and last whether
 * the output file exists.
 */
#include "convert/ZarnProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "convert/Failure.h"

extern char** environ;

namespace zarn::convert {
namespace {

// stat follows links, so a link to an executable counts. The test for a regular file keeps
// directories out, since for them X_OK means only that they may be entered.
bool runnable(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Tries the directories of PATH in order and returns the first runnable match, or an empty string.
// An empty entry means the current directory: with ":/bin", "./zarn" is tried before "/bin/zarn".
// Without PATH in the environment a fixed list is searched.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view directory = rest.substr(0, colon);
        std::string candidate(directory.empty() ? std::string_view(".") : directory);
        candidate.append("/").append(name);
        if (runnable(candidate)) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// zarn runs in the temporary directory: a name relative to ours would not reach it there.
std::string absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

// Swaps the file name in this program's own path for zarn's: "/opt/bin/zarn-convert" gives
// "/opt/bin/zarn". readlink adds no closing zero, so the string is built from the length it
// returns. Empty when the link cannot be read.
std::string nextToThisProgram() {
    std::array<char, PATH_MAX> self{};
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return {};
    std::string path(self.data(), static_cast<std::size_t>(length));
    path.erase(path.rfind('/') + 1);
    return path + "zarn";
}

// Owns both descriptors. -1 marks an end as closed, so closing twice does nothing, and the
// destructor closes whatever is still open when runZarn throws. A copy would close the same
// descriptors a second time, hence none is allowed.
struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() {
        int ends[2];
        // With O_CLOEXEC the child keeps only the copies made for its three standard streams. Were
        // it to inherit the write end of its own input, it would never see that input end.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw ConversionFailure(FailedFile::Input,
                                    "cannot start zarn: " + describeErrno(errno));
        }
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// `error` is the number posix_spawn returned, 0 on success; `pid` is -1 when there is no child.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

// Starts zarn in its own process group: a Ctrl+C at the terminal reaches only this
// program, which then ends its children itself, and nothing of theirs can be reported
// as a failure on the way out.
Spawned spawnZarn(const std::string& zarn, const std::string& directory,
                  const std::vector<std::string>& arguments, Pipe& in, Pipe& out, Pipe& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0, 1 and 2 do not carry the close-on-exec flag, so they outlast the start
    // of zarn while the originals close.
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    // Changes the directory in the child alone; the input and output names are resolved from
    // there.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Blocked and ignored signals pass on to a started program. The empty mask and these defaults
    // let zarn be ended by them whatever this program has set for itself.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // argv holds pointers into `zarn` and `arguments`, not copies, and must end with a null
    // pointer. The casts only satisfy the signature; posix_spawn does not change the strings.
    std::vector<char*> argv{const_cast<char*>(zarn.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    Spawned spawned;
    spawned.error =
        ::posix_spawn(&spawned.pid, zarn.c_str(), &actions, &attributes, argv.data(), environ);
    // After a failed spawn the pid is unspecified, and callers test for a negative one.
    if (spawned.error != 0) spawned.pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return;  // zarn stopped reading; its end tells why
        done += static_cast<std::size_t>(wrote);
    }
}

// Everything zarn writes on both streams, until it closes them.
void collect(Pipe& out, Pipe& err, std::string& outText, std::string& errText) {
    // Both streams are watched together: if one were read to its end first, zarn could fill the
    // other pipe and stop there, and neither side would go on.
    std::array<pollfd, 2> streams{pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    std::array<std::string*, 2> texts{&outText, &errText};
    int open = 2;
    char block[4096];
    while (open > 0) {
        if (::poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // poll passes over a negative descriptor, which is how a finished stream is retired.
            // Any event leads to a read, not just POLLIN, because a closed pipe may report only a
            // hang-up.
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            const ssize_t got = ::read(streams[i].fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            // End of stream and a read error both finish this stream. The descriptor stays open
            // here, as Pipe still owns it.
            if (got <= 0) {
                streams[i].fd = -1;
                --open;
                continue;
            }
            texts[i]->append(block, static_cast<std::size_t>(got));
        }
    }
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// zarn's fault report on one line: its two lines joined, the line ends dropped.
std::string oneLine(const std::string& report) {
    std::string line;
    for (const char byte : report) {
        if (byte == '\r') continue;
        // A run of line ends becomes a single space: "A\r\n\r\nB\r\n" comes out as "A B", its last
        // space trimmed below.
        if (byte == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
            continue;
        }
        line += byte;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

[[noreturn]] void fail(const std::string& reason) {
    throw ConversionFailure(FailedFile::Input, reason);
}

}  // namespace

// A requested zarn is used or refused, never replaced by another. A name with a slash is taken as
// a path and so still has to be tested for being executable, which onPath has already done for the
// names it finds.
std::string locateZarn(const std::string& requested) {
    if (!requested.empty()) {
        const std::string found =
            requested.find('/') == std::string::npos ? onPath(requested) : requested;
        struct stat status {};
        if (found.empty() || ::stat(found.c_str(), &status) != 0) {
            throw std::runtime_error(requested + ": cannot run zarn: " +
                                     (found.empty() ? "not found on PATH" : "no such file"));
        }
        if (!runnable(found)) {
            throw std::runtime_error(requested + ": cannot run zarn: not an executable file");
        }
        return absolute(found);
    }
    const std::string beside = nextToThisProgram();
    if (!beside.empty() && runnable(beside)) return beside;
    const std::string found = onPath("zarn");
    if (found.empty()) {
        throw std::runtime_error(
            "zarn: not found next to zarn-convert or on PATH (name it "
            "with --zarn)");
    }
    return found;
}

// One line for each menu zarn shows, so a missing or extra one would shift all that follow. Only
// the two five-colour palettes have a third menu: FiveGrainy sends 1, 2, 1, then the two commas
// and "ne".
std::string zarnAnswers(Palette palette) {
    const char* menus = "";
    switch (palette) {
        case Palette::Two:
            menus = "1\n1\n";
            break;
        case Palette::FiveGrainy:
            menus = "1\n2\n1\n";
            break;
        case Palette::FiveSmooth:
            menus = "1\n2\n2\n";
            break;
        case Palette::Eight:
            menus = "1\n3\n";
            break;
        case Palette::TwentySeven:
            menus = "1\n4\n";
            break;
        case Palette::SixtyFour:
            menus = "1\n5\n";
            break;
        case Palette::BlackWhite:
            menus = "2\n";
            break;
    }
    return std::string(menus) + ",\n,\nne\n";
}

void runZarn(const std::string& zarn, const std::string& directory, Palette palette,
             const std::string& input, const std::string& output, Cleanup& cleanup) {
    Pipe in, out, err;
    Spawned spawned;
    // The callback returns only the pid to `cleanup`; `spawned` is filled by reference so that the
    // error number is still there for the message.
    cleanup.spawnChild([&] {
        spawned = spawnZarn(zarn, directory, {input, output}, in, out, err);
        return spawned.pid;
    });
    if (spawned.pid < 0) fail("cannot run zarn (" + zarn + "): " + describeErrno(spawned.error));
    // A pipe reports its end only when every write end is closed. With out.write or err.write
    // still open here, collect would wait forever after zarn had ended.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    // At most 13 bytes, which an empty pipe takes at once, so this cannot block although nobody
    // reads zarn's output yet.
    writeAll(in.write, zarnAnswers(palette));
    in.closeWrite();
    std::string outText, errText;
    collect(out, err, outText, errText);
    // Waited for only after both streams have ended, since a zarn stuck on a full pipe would never
    // exit.
    const int status = cleanup.waitChild(spawned.pid);

    // Comes first because WEXITSTATUS has a meaning only for a child that exited by itself.
    if (WIFSIGNALED(status)) {
        fail("zarn was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
             strsignal(WTERMSIG(status)) + ")");
    }
    const int code = WEXITSTATUS(status);
    if (code != 0) {
        if (contains(errText, "F6422"))
            fail("no space left on device for zarn's output in " + directory);
        const std::string report = oneLine(errText);
        fail("zarn failed" +
             (report.empty() ? " with exit code " + std::to_string(code) : ": " + report));
    }
    // These refusals come with exit code 0, so only the printed text gives them away. The strings
    // have to match zarn's own wording exactly.
    if (contains(outText, "Datoteka mora v drugi vrstici")) {
        fail("zarn refused the image: its header lacks the comment line");
    }
    if (contains(outText, "Vhodna slika je vecja od 1210x908")) {
        fail("zarn refused the image as larger than its limit of 1210 x 908 pixels");
    }
    if (contains(outText, "Vhodna slika je vecja od 2100x1575")) {
        fail("zarn refused the image as larger than its limit of 2100 x 1575 pixels");
    }
    struct stat written {};
    // The name is relative to `directory`, not to this program's own. Only existence is tested, so
    // a file of that name left there earlier would pass for the result.
    if (::stat((directory + "/" + output).c_str(), &written) != 0) {
        fail("zarn ended without writing an output");
    }
}

}  // namespace zarn::convert
