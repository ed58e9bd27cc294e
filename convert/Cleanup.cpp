#include "convert/Cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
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
        try {
            std::thread([created] { created->watch(); }).detach();
        } catch (const std::system_error&) {
            // No thread to spare (a process limit): the signals end the program by their
            // default action, as they would any other.
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
        return created;
    }();
    return *cleanup;
}

void Cleanup::watch() {
    const sigset_t set = endingSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        // Held by exit() once the program ends with its own status: the watcher waits
        // here until the process is gone.
        mutex_.lock();
        cleanUpAndExit(signal);
    }
}

void Cleanup::cleanUpAndExit(int signal) {
    // The lock stays held: no worker can make a new name from here on.
    for (const auto& [folder, name] : names_) ::unlinkat(folder, name.c_str(), 0);
    ::_exit(128 + signal);
}

int Cleanup::create(int folder, const std::string& name, const std::function<int()>& make) {
    std::lock_guard lock(mutex_);
    const int result = make();
    if (result >= 0) names_.emplace(folder, name);
    return result;
}

int Cleanup::place(int folder, const std::string& name, const std::function<int()>& placeIt) {
    std::lock_guard lock(mutex_);
    const int result = placeIt();
    if (result == 0) names_.erase({folder, name});
    return result;
}

void Cleanup::remove(int folder, const std::string& name) {
    std::lock_guard lock(mutex_);
    ::unlinkat(folder, name.c_str(), 0);
    names_.erase({folder, name});
}

void Cleanup::forget(int folder, const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.erase({folder, name});
}

void Cleanup::exit(int code) {
    mutex_.lock();
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace zarn::convert
