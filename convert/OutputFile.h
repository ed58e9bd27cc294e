#pragma once

#include <cstdint>
#include <string>

#include "convert/Cleanup.h"
#include "convert/InputFile.h"

namespace zarn::convert {

// An output that appears under its name whole or not at all. It is written as an unnamed
// file in the destination's directory (O_TMPFILE), which the system takes back by itself
// however the program ends, SIGKILL included, and linked to its name when finished. Only
// where the file system cannot hold an unnamed file is it written under a temporary name,
// which the cleanup unlinks if the program is stopped. The name "-" is standard output,
// written as it goes.
class OutputFile {
  public:
    OutputFile(const std::string& destination, Cleanup& cleanup);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    // The bytes written so far, where the system tells (not on a pipe).
    std::int64_t size() const;

    // Gives the finished file its name. Without `replace` an existing file there is never
    // touched, even one that appeared while we worked. With it an existing file is
    // replaced in one step and the new one takes its permissions, unless it is `input`.
    void commit(bool replace, const FileIdentity& input);

  private:
    void giveName(bool replace);

    std::string destination_;
    std::string directory_;  // the destination's directory, ending in '/', or empty
    std::string temporary_;  // the name the file has while it is not finished, if any
    Cleanup& cleanup_;
    int fd_ = -1;
    bool committed_ = false;
    bool standardOutput_ = false;
};

// Throws ConversionFailure about the output before any work is done for it: when it is a
// directory, when it is the input under whatever name (never replaced, not even with
// --force), or when it exists and may not be replaced. Standard output is refused only
// when it is the input.
void checkOutputFree(const std::string& destination, bool replace, const FileIdentity& input);

}  // namespace zarn::convert
