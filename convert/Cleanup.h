#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zarn::convert {

// What must not outlive the program: outputs being written under a temporary name, which
// exist only where the file system cannot hold an unnamed file (O_TMPFILE) until it is
// whole, and for the moment an output replaces an existing file. A watcher thread waits
// for SIGINT, SIGTERM, SIGHUP and SIGQUIT; when one comes it unlinks every registered name
// and ends the program with 128 + the signal's number. Only files are ever removed, one
// name at a time: never anything recursive, never a directory.
//
// Making a name and registering it happen under one lock that the watcher takes for
// good, so a signal can fall neither between the two nor in the middle of the cleanup.
class Cleanup {
  public:
    // Blocks the signals in the calling thread, and so in every thread started after it,
    // and starts the watcher. Call it first in main, before any other thread exists.
    static Cleanup& start();

    // Runs `make`, which gives `path` to a new file and returns 0, or -1 with errno set,
    // and registers the name when it worked. Returns what `make` returned.
    int create(const std::string& path, const std::function<int()>& make);
    // Gives a registered file its final name by `placeIt` (0 on success, -1 with errno
    // set) and, when that worked, forgets the temporary name.
    int place(const std::string& path, const std::function<int()>& placeIt);
    // Unlinks a registered name and forgets it.
    void remove(const std::string& path);

    // The work is done: from here on a signal no longer cuts the program short.
    void finish();

  private:
    Cleanup() = default;
    [[noreturn]] void cleanUpAndExit(int signal);
    void watch();

    std::mutex mutex_;
    std::set<std::string> paths_;
    bool finished_ = false;
};

}  // namespace zarn::convert
