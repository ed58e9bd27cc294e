#include "convert/Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "convert/Failure.h"
#include "convert/GifWriter.h"
#include "convert/ImageLibrary.h"
#include "convert/OutputFile.h"
#include "convert/PlainText.h"
#include "convert/PngWriter.h"
#include "convert/ZarnProcess.h"

namespace zarn::convert {
namespace {

constexpr std::array<std::string_view, 11> kLossyExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "webp", "heic", "heif", "avif", "jxl", "jp2", "j2k",
};

[[noreturn]] void inputFailure(const std::string& reason) {
    throw ConversionFailure(FailedFile::Input, reason);
}

[[noreturn]] void refuse(const std::string& reason) {
    throw ConversionFailure(FailedFile::Output, reason);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
    const std::string name = fileName(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return lowerCase(name.substr(dot + 1));
}

// The input, opened once: the library decodes what this descriptor reads, so the file
// that was checked is the file that is converted.
class InputFile {
  public:
    explicit InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0)
            inputFailure(errno == ENOENT ? "no such file"
                                         : "cannot read it: " + describeErrno(errno));
        struct stat status {};
        if (::fstat(fd_, &status) != 0) refuse("cannot read it: " + describeErrno(errno));
        if (S_ISDIR(status.st_mode)) refuse("is a directory");
        if (S_ISREG(status.st_mode) && status.st_size == 0) refuse("empty file");
    }
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int fd() const { return fd_; }

  private:
    // A constructor that throws has no destructor run after it.
    [[noreturn]] void refuse(const std::string& reason) {
        ::close(fd_);
        inputFailure(reason);
    }

    int fd_;
};

// zarn's input and output for one conversion, inside the run's private directory, and
// removed with the conversion.
class WorkFiles {
  public:
    WorkFiles(const Workplace& place, int number, bool grey)
        : directory_(place.temporaryDirectory),
          input_(std::string("input-") + std::to_string(number) + (grey ? ".pgm" : ".ppm")),
          output_(std::string("output-") + std::to_string(number) + (grey ? ".pgm" : ".ppm")) {}
    ~WorkFiles() { removeAll(); }
    WorkFiles(const WorkFiles&) = delete;
    WorkFiles& operator=(const WorkFiles&) = delete;

    const std::string& input() const { return input_; }
    const std::string& output() const { return output_; }
    std::string inDirectory(const std::string& name) const { return directory_ + "/" + name; }

    void write(const Pixels& pixels) const {
        const std::string path = inDirectory(input_);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) failWriting(errno);
        int error = writePlainText(pixels, fd);
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) failWriting(error);
    }

    void removeAll() const {
        ::unlink(inDirectory(input_).c_str());
        ::unlink(inDirectory(output_).c_str());
    }

  private:
    [[noreturn]] void failWriting(int error) const {
        if (error == ENOSPC)
            inputFailure("no space left on device for zarn's input in " + directory_);
        inputFailure("cannot write zarn's input in " + directory_ + ": " + describeErrno(error));
    }

    std::string directory_;
    std::string input_;
    std::string output_;
};

}  // namespace

OutputFormat formatOfOutputName(const std::string& name, Palette palette) {
    const std::string extension = extensionOf(name);
    if (extension == "png") return OutputFormat::Png;
    if (extension == "gif") return OutputFormat::Gif;
    if (extension == "pnm") return OutputFormat::PlainText;
    if (extension == "ppm") {
        if (isGrey(palette)) refuse("a .ppm file holds colour; name the bw output .pgm or .pnm");
        return OutputFormat::PlainText;
    }
    if (extension == "pgm") {
        if (!isGrey(palette)) {
            refuse("a .pgm file holds grey; name the output .ppm or .pnm, or use --palette bw");
        }
        return OutputFormat::PlainText;
    }
    if (std::find(kLossyExtensions.begin(), kLossyExtensions.end(), extension) !=
        kLossyExtensions.end()) {
        refuse("." + extension +
               " is a lossy format and would undo the colour reduction; use .png, .gif or "
               ".ppm/.pgm");
    }
    refuse((extension.empty() ? std::string("no extension") : "unknown extension ." + extension) +
           "; name the output .png, .gif, .ppm, .pgm or .pnm");
}

std::string batchOutputName(const std::string& directory, const std::string& input,
                            OutputFormat format, Palette palette) {
    std::string name = fileName(input);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    const char* extension = format == OutputFormat::Png   ? ".png"
                            : format == OutputFormat::Gif ? ".gif"
                            : isGrey(palette)             ? ".pgm"
                                                          : ".ppm";
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name + extension;
}

void convertOne(const Job& job, int number, const Workplace& place) {
    const Options& options = place.options;
    if (!job.conflict.empty()) throw ConversionFailure(FailedFile::Output, job.conflict);
    const OutputFormat format = options.outputDirectory
                                    ? options.batchFormat
                                    : formatOfOutputName(job.output, options.palette);
    Pixels prepared;
    {
        const InputFile input(job.input);
        checkOutputFree(job.output, options.force);
        prepared =
            prepareImage(input.fd(), {options.palette, options.scale, options.background}).pixels;
    }
    const WorkFiles work(place, number, isGrey(options.palette));
    work.write(prepared);
    runZarn(place.zarn, place.temporaryDirectory, options.palette, work.input(), work.output(),
            place.cleanup);
    OutputFile output(job.output, place.cleanup);
    if (format == OutputFormat::PlainText) {
        output.copyFrom(work.inDirectory(work.output()));
    } else {
        Pixels reduced;
        try {
            reduced = readPlainText(work.inDirectory(work.output()));
        } catch (const std::runtime_error& error) {
            inputFailure(error.what());
        }
        if (reduced.width != prepared.width || reduced.height != prepared.height ||
            reduced.bands != prepared.bands) {
            inputFailure("zarn's output is not the image it should be");
        }
        work.removeAll();
        if (format == OutputFormat::Gif) {
            writeIndexedGif(reduced, output.fd());
        } else {
            writeIndexedPng(reduced, output.fd());
        }
    }
    output.commit(options.force);
}

}  // namespace zarn::convert
