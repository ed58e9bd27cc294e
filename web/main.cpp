// The program inside the web page: the page calls these through the module's exports.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/Program.h"
#include "platform/BrowserPlatform.h"

namespace {

zarn::platform::BrowserPlatform& platform() {
    static zarn::platform::BrowserPlatform instance;
    return instance;
}

}  // namespace

extern "C" {

// One whole run of the program, from the banner to its end: the exit code, or 130 when
// an interrupt ended it, as a shell reports a program that Ctrl+C stopped.
EMSCRIPTEN_KEEPALIVE int zarn_run() {
    try {
        return zarn::runProgram(platform(), {});
    } catch (const zarn::platform::Interrupted&) {
        return 130;
    }
}

// Puts a file into the in-memory folder, replacing one of the same name.
EMSCRIPTEN_KEEPALIVE void zarn_add_file(const char* name, const char* bytes, std::size_t count) {
    platform().addFile(name, bytes, count);
}

EMSCRIPTEN_KEEPALIVE void zarn_remove_file(const char* name) {
    platform().removeFile(name);
}

// The size of a file of the folder, or -1 when there is none.
EMSCRIPTEN_KEEPALIVE double zarn_file_size(const char* name) {
    const auto* file = platform().find(name);
    return file == nullptr ? -1 : static_cast<double>(file->size);
}

// Where the file's bytes from `block` times the block size on lie; the page copies them
// out before the program runs on.
EMSCRIPTEN_KEEPALIVE const char* zarn_file_block(const char* name, std::size_t block) {
    const auto* file = platform().find(name);
    return file == nullptr || block >= file->blocks.size() ? nullptr : file->blocks[block].get();
}

EMSCRIPTEN_KEEPALIVE std::size_t zarn_file_block_size() {
    return zarn::platform::BrowserPlatform::File::kBlock;
}
}
