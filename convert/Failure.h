#pragma once

#include <stdexcept>
#include <string>

namespace zarn::convert {

// Which of a conversion's two files a failure is about; the error line names that file.
enum class FailedFile { Input, Output };

// Why one conversion could not be done, told to the user as one line in English:
// "zarn-convert: NAME: REASON".
class ConversionFailure : public std::runtime_error {
  public:
    ConversionFailure(FailedFile file, const std::string& reason)
        : std::runtime_error(reason), file_(file) {}

    FailedFile file() const { return file_; }

  private:
    FailedFile file_;
};

// The reason a system call failed, as the error line puts it ("no such file",
// "permission denied", "no space left on device", ...).
std::string describeErrno(int error);

}  // namespace zarn::convert
