#include "convert/Conversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>

#include "convert/DescriptorPlatform.h"
#include "convert/Failure.h"
#include "convert/GifWriter.h"
#include "convert/ImageLibrary.h"
#include "convert/InputFile.h"
#include "convert/OutputFile.h"
#include "convert/PngWriter.h"
#include "convert/Reduction.h"
#include "recordio/Faults.h"

namespace zarn::convert {
namespace {

constexpr std::array<std::string_view, 11> kLossyExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "webp", "heic", "heif", "avif", "jxl", "jp2", "j2k",
};
// Formats zarn-convert reads but does not write.
constexpr std::array<std::string_view, 5> kReadOnlyExtensions = {"tif", "tiff", "bmp", "pam",
                                                                 "pbm"};
constexpr char kWritable[] = "name the output .png, .gif, .ppm, .pgm or .pnm";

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

// Whether anything, even a dangling link, has the name.
bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// zarn's plain-text file of the reduction, written by zarn's own image writer.
void writePlainText(Reduction& reduction, int fd) {
    DescriptorPlatform platform(fd);
    try {
        reduction.writePlainText(platform, fd);
    } catch (const ProgramExit&) {
        throw ConversionFailure(FailedFile::Output,
                                "cannot write it: " + describeErrno(platform.error()));
    }
}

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
    if (std::find(kReadOnlyExtensions.begin(), kReadOnlyExtensions.end(), extension) !=
        kReadOnlyExtensions.end()) {
        refuse("." + extension + " is read but not written; " + kWritable);
    }
    refuse((extension.empty() ? std::string("no extension") : "unknown extension ." + extension) +
           "; " + kWritable);
}

std::string paletteOutputName(const std::string& output, Palette palette) {
    const std::size_t slash = output.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = output.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) dot = output.size();
    std::string extension = output.substr(dot);
    const std::string lower = lowerCase(extension);
    if (lower == ".ppm" || lower == ".pgm") extension = isGrey(palette) ? ".pgm" : ".ppm";
    return output.substr(0, dot) + "-" + paletteName(palette) + extension;
}

std::string batchOutputName(const std::string& directory, const std::string& input,
                            OutputFormat format, Palette palette, bool named) {
    std::string name = fileName(input);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    if (named) name += std::string("-") + paletteName(palette);
    const char* extension = format == OutputFormat::Png   ? ".png"
                            : format == OutputFormat::Gif ? ".gif"
                            : isGrey(palette)             ? ".pgm"
                                                          : ".ppm";
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name + extension;
}

ConversionReport convertOne(const Job& job, const Workplace& place) {
    const auto start = std::chrono::steady_clock::now();
    const Options& options = place.options;
    if (!job.conflict.empty()) throw ConversionFailure(FailedFile::Output, job.conflict);
    const OutputFormat format =
        job.format ? *job.format : formatOfOutputName(job.output, job.palette);
    ConversionReport report;
    if (options.skipExisting && job.output != kStandardStream && exists(job.output)) {
        report.skipped = true;
        return report;
    }
    const InputFile input(job.input);
    report.inputBytes = input.size();
    checkOutputFree(job.output, options.force, input.identity());
    std::optional<Reduction> reduction;
    {
        const PreparedImage prepared =
            prepareImage(input.fd(), {job.palette, options.scale, options.background,
                                      options.maxPixels, options.decodeBudget});
        report.sourceWidth = prepared.sourceWidth;
        report.sourceHeight = prepared.sourceHeight;
        report.width = prepared.pixels.width;
        report.height = prepared.pixels.height;
        report.moreFrames = prepared.moreFrames;
        reduction.emplace(prepared.pixels, job.palette);
    }
    OutputFile output(job.output, place.cleanup);
    switch (format) {
        case OutputFormat::PlainText:
            writePlainText(*reduction, output.fd());
            break;
        case OutputFormat::Png:
            writeIndexedPng(reduction->pixels(), output.fd());
            break;
        case OutputFormat::Gif:
            writeIndexedGif(reduction->pixels(), output.fd());
            break;
    }
    report.outputBytes = output.size();
    output.commit(options.force, input.identity());
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

}  // namespace zarn::convert
