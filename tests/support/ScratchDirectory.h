#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::testing {

// A fresh, empty working directory under the system's temporary directory, removed with
// all it holds when the test is done (even where the test took away its permissions).
class ScratchDirectory {
  public:
    explicit ScratchDirectory(std::string_view prefix = "zarn-test");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    void write(std::string_view name, std::string_view bytes) const;
    // The file's bytes, or "<none>" when there is no such file.
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;

  private:
    std::filesystem::path path_;
};

}  // namespace zarn::testing
