#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace zarn::convert {

// What must not outlive the program: outputs under a temporary name, which exist only
// where the file system cannot hold an unnamed file (O_TMPFILE) until it is whole, and
// for the moment an output replaces an existing file. Each is a name in a folder that was
// opened once (a descriptor), never a path looked up again. A watcher thread waits for
// SIGINT, SIGTERM, SIGHUP and SIGQUIT; when one comes it unlinks every registered name and
// ends the program with 128 + the signal's number, up to the very end of the program:
// a signal while the image library shuts down still ends it so. Only files are ever
// removed, one name at a time: never anything recursive, never a directory.
//
// Making a name and registering it happen under one lock that the watcher takes for
// good, so a signal can fall neither between the two nor in the middle of the cleanup.
class Cleanup {
  public:
    // Blocks the signals in the calling thread, and so in every thread started after it,
    // and starts the watcher. Call it first in main, before any other thread exists.
    static Cleanup& start();

    // Runs `make`, which gives `name` in `folder` to a new file and returns 0 or a
    // descriptor, or -1 with errno set, and registers the name when it worked. Returns
    // what `make` returned.
    int create(int folder, const std::string& name, const std::function<int()>& make);
    // Gives a registered file its final name by `placeIt` (0 on success, -1 with errno
    // set) and, when that worked, forgets the temporary name.
    int place(int folder, const std::string& name, const std::function<int()>& placeIt);
    // Unlinks a registered name and forgets it.
    void remove(int folder, const std::string& name);
    // Forgets a registered name without unlinking it: another run removes it.
    void forget(int folder, const std::string& name);

    // Ends the program with `code`, unless a signal came first: from here on a signal
    // no longer changes the exit status.
    [[noreturn]] void exit(int code);

  private:
    Cleanup() = default;
    [[noreturn]] void cleanUpAndExit(int signal);
    void watch();

    std::mutex mutex_;
    std::set<std::pair<int, std::string>> names_;
};

}  // namespace zarn::convert
