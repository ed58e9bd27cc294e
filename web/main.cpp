// The program inside the web page's worker: the worker calls these through the module's
// exports.
#include <emscripten/emscripten.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "app/Program.h"
#include "platform/BrowserPlatform.h"
#include "web/ColumnForm.h"

namespace {

using zarn::platform::BrowserPlatform;

BrowserPlatform& platform() {
    static BrowserPlatform instance;
    return instance;
}

// What zarn_run returns when the browser had no memory left for the program's own
// arrays: the page says so in words.
constexpr int kNoMemory = -2;

}  // namespace

extern "C" {

// One whole run of the program, from the banner to its end: the exit code, or 130 when
// an interrupt ended it, as a shell reports a program that Ctrl+C stopped. The folder
// stays as the run left it, for the next run.
EMSCRIPTEN_KEEPALIVE int zarn_run() {
    int code = 0;
    try {
        code = zarn::runProgram(platform(), {});
    } catch (const zarn::platform::Interrupted&) {
        code = 130;
    } catch (const std::bad_alloc&) {
        code = kNoMemory;
    }
    platform().endRun();
    return code;
}

// Makes a file of `size` bytes in the folder, replacing one of the same name; the page
// then fills its blocks. 0, or -1 when the memory is short (the folder is unchanged).
EMSCRIPTEN_KEEPALIVE int zarn_file_create(const char* name, double size) {
    try {
        platform().makeFile(name, static_cast<std::size_t>(size));
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Gives a held file its blocks back for the page to fill: 0, or -1 when the memory is short.
EMSCRIPTEN_KEEPALIVE int zarn_file_restore(const char* name) {
    auto* file = platform().find(name);
    return file != nullptr && platform().restore(*file) ? 0 : -1;
}

// Lets go of a file's bytes, which the page keeps in a form of its own: 1, or 0 while the
// program has the file open.
EMSCRIPTEN_KEEPALIVE int zarn_file_hold(const char* name) {
    return platform().hold(name) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void zarn_remove_file(const char* name) {
    platform().removeFile(name);
}

// The size of a file of the folder, or -1 when there is none.
EMSCRIPTEN_KEEPALIVE double zarn_file_size(const char* name) {
    const auto* file = platform().find(name);
    return file == nullptr ? -1 : static_cast<double>(file->size);
}

// 1 when the page holds the file's bytes, 0 when the folder has them, -1 when there is
// no such file.
EMSCRIPTEN_KEEPALIVE int zarn_file_held(const char* name) {
    const auto* file = platform().find(name);
    return file == nullptr ? -1 : file->held ? 1 : 0;
}

// Where the file's bytes from `block` times the block size on lie; the page copies them
// out, or in, before the program runs on.
EMSCRIPTEN_KEEPALIVE char* zarn_file_block(const char* name, std::size_t block) {
    auto* file = platform().find(name);
    return file == nullptr || block >= file->blocks.size() ? nullptr : file->blocks[block].get();
}

EMSCRIPTEN_KEEPALIVE std::size_t zarn_file_block_size() {
    return BrowserPlatform::File::kBlock;
}

// The column form of a file of the folder (web/ColumnForm.h), for the worker to copy out:
// where its parts lie, as 32-bit numbers (channels, width, height, maximum, field width,
// fields to a line, then address and length of the prefix, the line end, the suffix, the
// values, the palette and the indices); null when the file is not in that form. Valid
// until the next call.
EMSCRIPTEN_KEEPALIVE const std::int32_t* zarn_column_form(const char* name) {
    static std::optional<zarn::web::ColumnForm> form;
    static std::array<std::int32_t, 18> summary{};
    form.reset();
    const auto* file = platform().find(name);
    if (file == nullptr) return nullptr;
    try {
        form = zarn::web::columnFormOf(*file);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!form) return nullptr;
    const auto address = [](const void* data) {
        return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(data));
    };
    const auto length = [](std::size_t size) { return static_cast<std::int32_t>(size); };
    summary = {form->channels,
               form->width,
               form->height,
               form->maximum,
               form->fieldWidth,
               form->perLine,
               address(form->prefix.data()),
               length(form->prefix.size()),
               address(form->lineEnd.data()),
               length(form->lineEnd.size()),
               address(form->suffix.data()),
               length(form->suffix.size()),
               address(form->values.data()),
               length(form->values.size()),
               address(form->palette.data()),
               length(form->palette.size()),
               address(form->indices.data()),
               length(form->indices.size())};
    return summary.data();
}
}
