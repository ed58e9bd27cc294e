#pragma once

#include <functional>

namespace zarn::convert {

// The processors this program may run on, which a container or taskset may make fewer
// than the machine has; at least 1.
unsigned processorCount();

// Runs `work` on `count` threads, the calling one among them, and returns when every one
// has ended. A thread the system will not start (a limit on processes or memory) leaves
// its share to those that run, so `work` takes its items from a counter they share.
void runOnThreads(unsigned count, const std::function<void()>& work);

}  // namespace zarn::convert
