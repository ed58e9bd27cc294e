#pragma once

#include <string>

#include "convert/Cleanup.h"

namespace zarn::convert {

// An output being written under a temporary name in its destination's directory, so that
// the final name only ever holds a finished file. Until commit() the temporary file is
// the cleanup's to remove; the destructor removes it when the conversion fails.
class OutputFile {
  public:
    OutputFile(const std::string& destination, Cleanup& cleanup);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }

    // Copies a whole file into the output.
    void copyFrom(const std::string& path);

    // Closes the output and gives it its final name. Without `replace` an existing file
    // there is never touched, even one that appeared while we worked.
    void commit(bool replace);

  private:
    std::string destination_;
    std::string temporary_;
    Cleanup& cleanup_;
    int fd_ = -1;
    bool committed_ = false;
};

// Throws ConversionFailure when `destination` exists and may not be replaced, before any
// work is done for it.
void checkOutputFree(const std::string& destination, bool replace);

}  // namespace zarn::convert
