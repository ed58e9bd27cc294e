#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "convert/Cleanup.h"
#include "convert/InputFile.h"

namespace zarn::convert {

// A folder that outputs go into, opened once: every later step (the check, the writing,
// the naming, the replacing) works on this descriptor, relative to it, so that a folder
// on the way that someone swaps for a link meanwhile changes nothing of what is done.
class OutputFolder {
  public:
    // Opens the folder at `path` ("" is the current one). Throws ConversionFailure about
    // the output when it cannot.
    static std::shared_ptr<OutputFolder> open(const std::string& path);
    ~OutputFolder();
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    int fd() const { return fd_; }

    // Once per run: unlinks the temporary files that a run killed outright (SIGKILL, a
    // power cut) left here. Only what is surely such an orphan is touched: a regular file
    // of this user with a single link, under a name only zarn-convert makes, that no
    // process holds open for writing any more (a run holds a lock on each of its own).
    void removeOrphans();

  private:
    explicit OutputFolder(int fd) : fd_(fd) {}

    int fd_;
    std::once_flag orphansRemoved_;
};

// Where one output goes: a name in a folder opened once, or standard output.
struct Destination {
    std::shared_ptr<OutputFolder> folder;  // null: standard output
    std::string name;                      // the file's name in the folder
    std::string path;                      // as the user named it, for messages
};

// The destination of `path` ("-": standard output), its folder opened now. Throws
// ConversionFailure about the output.
Destination destinationOf(const std::string& path);

// The folder part of a path, "" for a name in the current folder.
std::string folderOf(const std::string& path);

// The files that an output must never replace: the input of its own conversion and every
// other input of the run.
struct Inputs {
    FileIdentity own;
    const std::vector<FileIdentity>* others = nullptr;
};

// An output that appears under its name whole or not at all. It is written as an unnamed
// file in the destination's folder (O_TMPFILE), which the system takes back by itself
// however the program ends, SIGKILL included, and linked to its name when finished. Only
// where the file system cannot hold an unnamed file is it written under a temporary name,
// which the cleanup unlinks if the program is stopped and a later run in that folder if it
// is killed. The name "-" is standard output, written as it goes.
class OutputFile {
  public:
    OutputFile(const Destination& destination, Cleanup& cleanup);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return fd_; }
    // The bytes written so far, where the system tells (not on a pipe).
    std::int64_t size() const;

    // Gives the finished file its name. Without `replace` an existing file there is never
    // touched, even one that appeared while we worked. With it an existing file is
    // replaced in one step, unless it is one of `inputs`, and the new one takes its owner
    // (or at least its group), permissions, access control list and extended attributes;
    // where it cannot keep the group, nothing is replaced.
    void commit(bool replace, const Inputs& inputs);

  private:
    void openNamedTemporary();
    void linkTemporaryName();
    void giveName(bool replace);

    Destination destination_;
    std::string temporary_;  // the name the file has while it is not finished, if any
    Cleanup& cleanup_;
    int fd_ = -1;
    bool committed_ = false;
    bool standardOutput_ = false;
};

// Throws ConversionFailure about the output before any work is done for it: when it is a
// directory, when it is one of `inputs` under whatever name (never replaced, not even with
// --force), or when it exists and may not be replaced. Standard output is refused only
// when it is an input.
void checkOutputFree(const Destination& destination, bool replace, const Inputs& inputs);

}  // namespace zarn::convert
