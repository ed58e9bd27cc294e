#include "convert/Cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

namespace zarn::convert {
namespace {

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

Cleanup& Cleanup::start() {
    static Cleanup* cleanup = [] {
        const sigset_t set = endingSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // A zarn that ends early must give us EPIPE on its answers, not end this program.
        ::signal(SIGPIPE, SIG_IGN);
        auto* created = new Cleanup();
        std::thread([created] { created->watch(); }).detach();
        return created;
    }();
    return *cleanup;
}

void Cleanup::watch() {
    const sigset_t set = endingSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        mutex_.lock();
        if (finished_) {
            // The program is on its way out with its own exit code; let it go.
            mutex_.unlock();
            return;
        }
        cleanUpAndExit(signal);
    }
}

void Cleanup::cleanUpAndExit(int signal) {
    // The lock stays held: no worker can make anything new from here on.
    for (const pid_t child : children_) ::kill(child, SIGKILL);
    for (const pid_t child : children_) {
        // A dead child stays unreaped until its worker forgets it (which needs the lock),
        // so the id cannot have passed to another process.
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == -1 &&
               errno == EINTR) {
        }
    }
    for (const std::string& path : paths_) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ::_exit(128 + signal);
}

int Cleanup::createFile(const std::string& path, mode_t mode) {
    std::lock_guard lock(mutex_);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) paths_.insert(path);
    return fd;
}

std::string Cleanup::makeTemporaryDirectory(std::string pattern) {
    std::lock_guard lock(mutex_);
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    paths_.insert(pattern);
    return pattern;
}

pid_t Cleanup::spawnChild(const std::function<pid_t()>& spawn) {
    std::lock_guard lock(mutex_);
    const pid_t child = spawn();
    if (child > 0) children_.insert(child);
    return child;
}

void Cleanup::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    paths_.erase(path);
}

int Cleanup::place(const std::string& path, const std::function<int()>& placeIt) {
    std::lock_guard lock(mutex_);
    const int result = placeIt();
    if (result == 0) paths_.erase(path);
    return result;
}

int Cleanup::waitChild(pid_t pid) {
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1 &&
           errno == EINTR) {
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    children_.erase(pid);
    return status;
}

void Cleanup::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

}  // namespace zarn::convert
