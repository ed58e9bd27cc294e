/*
 * Creates a uniquely named directory for one test, gives access to files in it by name, and
 * deletes the tree on destruction.
 */
#include "tests/support/ScratchDirectory.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zarn::testing {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // Removing entries needs write and search permission on the directory, hence the order. The
    // error_code overloads report failures without throwing from the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void ScratchDirectory::write(std::string_view name, std::string_view bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
}

std::string ScratchDirectory::read(std::string_view name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    if (!file) return "<none>";
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool ScratchDirectory::exists(std::string_view name) const {
    return fs::exists(path_ / name);
}

}  // namespace zarn::testing
