#include "convert/Workers.h"

#include <system_error>
#include <thread>
#include <vector>

namespace zarn::convert {

void runOnThreads(unsigned count, const std::function<void()>& work) {
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace zarn::convert
