#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zarn::convert {

// What must not outlive the program: its temporary directory, outputs still being
// written under their temporary names, and the zarn processes still running. A watcher
// thread waits for SIGINT, SIGTERM and SIGHUP; when one comes it kills the children,
// removes every registered path and ends the program with 128 + the signal's number.
//
// Making a thing and registering it happen under one lock that the watcher takes for
// good, so a signal can fall neither between the two nor in the middle of the cleanup.
class Cleanup {
  public:
    // Blocks the signals in the calling thread, and so in every thread started after it,
    // and starts the watcher. Call it first in main, before any other thread exists.
    static Cleanup& start();

    // Creates the file exclusively (O_CREAT | O_EXCL, for writing) and registers it.
    // Returns the descriptor, or -1 with errno set.
    int createFile(const std::string& path, mode_t mode);
    // mkdtemp with the pattern, mode 0700, registered with all it will hold. Returns the
    // directory's name, or an empty string with errno set.
    std::string makeTemporaryDirectory(std::string pattern);
    // Runs `spawn`, which starts a child and returns its id (or -1), and registers it.
    pid_t spawnChild(const std::function<pid_t()>& spawn);

    // Removes a registered path (a directory with all it holds) and forgets it.
    void remove(const std::string& path);
    // Gives a registered file its final name by `placeIt` (0 on success, -1 with errno
    // set) and, when that worked, forgets the temporary name.
    int place(const std::string& path, const std::function<int()>& placeIt);
    // Waits until the child has ended, then reaps and forgets it. Returns its wait status.
    int waitChild(pid_t pid);

    // The work is done: from here on a signal no longer cuts the program short.
    void finish();

  private:
    Cleanup() = default;
    [[noreturn]] void cleanUpAndExit(int signal);
    void watch();

    std::mutex mutex_;
    std::set<std::string> paths_;
    std::set<pid_t> children_;
    bool finished_ = false;
};

}  // namespace zarn::convert
