#include "convert/Cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace zarn::convert {
namespace {

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, signal);
    return set;
}

}  // namespace

Cleanup& Cleanup::start() {
    static Cleanup* cleanup = [] {
        const sigset_t set = endingSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // A reader of standard output that goes away must give us EPIPE, not end us
        // before the outputs under way are cleaned up.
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
    // The lock stays held: no worker can make a new name from here on.
    for (const std::string& path : paths_) ::unlink(path.c_str());
    ::_exit(128 + signal);
}

int Cleanup::create(const std::string& path, const std::function<int()>& make) {
    std::lock_guard lock(mutex_);
    const int result = make();
    if (result >= 0) paths_.insert(path);
    return result;
}

int Cleanup::place(const std::string& path, const std::function<int()>& placeIt) {
    std::lock_guard lock(mutex_);
    const int result = placeIt();
    if (result == 0) paths_.erase(path);
    return result;
}

void Cleanup::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    ::unlink(path.c_str());
    paths_.erase(path);
}

void Cleanup::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
}

}  // namespace zarn::convert
