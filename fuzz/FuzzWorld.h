#pragma once

// A small in-memory working directory of image files shared by the whole-program fuzz
// targets, and the one sample store the program owns for all of their runs.
#include <string>
#include <vector>

#include "dither/SampleStore.h"
#include "platform/MemoryPlatform.h"

namespace zarn::fuzzing {

inline SampleStore& sharedStore() {
    static SampleStore store;
    return store;
}

struct SeedFile {
    const char* name;
    const char* bytes;
};

inline const std::vector<SeedFile>& seedFiles() {
    static const std::vector<SeedFile> files = {
        {"a.ppm", "P3\r\n# x\r\n2 2\r\n255\r\n255 0 0 0 255 0 0 0 255 128 128 128\r\n"},
        {"b.pgm", "P2\n# y\n3 2\n255\n0 50 100\n150 200 250\n"},
        {"bad.ppm", "P3\n3 2\n255\n1 2 3\n"},
        {"big.pgm", "P2\n#\n2101 1575 255\n"},
    };
    return files;
}

inline void addSeedFiles(platform::MemoryPlatform& platform) {
    for (const SeedFile& file : seedFiles()) platform.addFile(file.name, file.bytes);
}

// The seed files must come out of every run with the bytes they went in with.
inline bool seedFilesUnchanged(platform::MemoryPlatform& platform) {
    for (const SeedFile& file : seedFiles()) {
        const auto* found = platform.find(file.name);
        if (found == nullptr || found->bytes != file.bytes) return false;
    }
    return true;
}

}  // namespace zarn::fuzzing
