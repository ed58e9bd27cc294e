/*
 * Carries a job from output names to finished files in two passes. The first settles each target's
 * format and destination and sets aside those to be skipped or refused, so the input is opened
 * only if something is left to do. The second asks PreparedInput for the pixels of the target's
 * palette kind, reduces them, writes the result to an OutputFile and commits it. Which file a
 * ConversionFailure is about decides whether the remaining targets go on. The naming functions
 * work on text alone and touch no file.
 */
#include "convert/Conversion.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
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

// Entries are in lower case and without the dot, the form extensionOf returns; one written
// otherwise would never match.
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
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can give where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string extensionOf(const std::string& path) {
    const std::string name = fileName(path);
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".png" gives "", and so does "photo".
    // The folder is already gone, so a dot in its name does not count.
    if (dot == std::string::npos || dot == 0) return "";
    return lowerCase(name.substr(dot + 1));
}

// zarn's plain-text file of the reduction, written by zarn's own image writer.
void writePlainText(Reduction& reduction, int fd) {
    DescriptorPlatform platform(fd);
    try {
        reduction.writePlainText(platform, fd);
    } catch (const ProgramExit&) {
        // The errno comes from the platform, which kept that of the first refused write; as an
        // output failure it leaves the job's other targets to be done.
        throw ConversionFailure(FailedFile::Output,
                                "cannot write it: " + describeErrno(platform.error()));
    }
}

}  // namespace

std::string fileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
    // Reached by names without an extension too. refuse never returns, so the function needs no
    // return value here.
    refuse((extension.empty() ? std::string("no extension") : "unknown extension ." + extension) +
           "; " + kWritable);
}

std::string paletteOutputName(const std::string& output, Palette palette) {
    const std::size_t slash = output.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = output.rfind('.');
    // A dot in a folder's name or at the start of the file name does not begin an extension. In
    // "v1.2/photo" the dot is at 2 and the name starts at 5, so the palette's name goes at the
    // end.
    if (dot == std::string::npos || dot <= nameStart) dot = output.size();
    std::string extension = output.substr(dot);
    const std::string lower = lowerCase(extension);
    // Only these two extensions depend on the palette's kind; others keep their spelling, so
    // "a.PNG" still ends in ".PNG" while "a.PPM" becomes ".ppm" or ".pgm".
    if (lower == ".ppm" || lower == ".pgm") extension = isGrey(palette) ? ".pgm" : ".ppm";
    return output.substr(0, dot) + "-" + paletteName(palette) + extension;
}

std::string batchOutputName(const std::string& directory, const std::string& input,
                            OutputFormat format, Palette palette, bool named) {
    std::string name = fileName(input);
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "scan.v2.tif" becomes "scan.v2", and a hidden ".scan" stays
    // whole.
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    if (named) name += std::string("-") + paletteName(palette);
    const char* extension = format == OutputFormat::Png   ? ".png"
                            : format == OutputFormat::Gif ? ".gif"
                            : isGrey(palette)             ? ".pgm"
                                                          : ".ppm";
    std::string path = directory;
    // An empty directory gets no slash, which would turn a relative name into one under the root.
    if (!path.empty() && path.back() != '/') path += '/';
    return path + name + extension;
}

namespace {

// A target's output: in the run's output folder, or in a folder opened once for all the
// targets of the job that go there.
Destination destinationFor(const std::string& output, const Workplace& place,
                           std::map<std::string, std::shared_ptr<OutputFolder>>& opened) {
    // Tested first, so that "-" is not taken for a file name in the run's folder.
    if (output == kStandardStream) return destinationOf(output);
    if (place.folder) return {place.folder, fileName(output), output};
    const std::string folder = folderOf(output);
    const auto known = opened.find(folder);
    if (known == opened.end()) {
        Destination destination = destinationOf(output);
        // The map and the destination share the folder, so later targets with the same folder text
        // reuse it instead of opening it again.
        opened.emplace(folder, destination.folder);
        return destination;
    }
    return {known->second, fileName(output), output};
}

// Whether anything, even a dangling link, has the name.
bool existsAt(const Destination& destination) {
    struct stat status {};
    return ::fstatat(destination.folder->fd(), destination.name.c_str(), &status,
                     AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

PreparedInput::PreparedInput(const InputFile& input, const Options& options, bool colourWanted)
    : input_(input), options_(options), colourWanted_(colourWanted) {}

const PreparedImage& PreparedInput::forPalette(Palette palette) {
    if (!isGrey(palette)) return colour();
    if (!grey_) {
        // The colour image is made first even when a bw target comes first, because its scaling
        // decides where the grey pixels come from.
        const PreparedImage* colour = colourWanted_ ? &this->colour() : nullptr;
        // A 4000 x 3000 source prepared at 400 x 300 counts as scaled, and the grey is derived
        // from those 400 x 300 pixels. At equal sizes the grey is prepared from the file itself.
        const bool scaled = colour != nullptr && (colour->pixels.width != colour->sourceWidth ||
                                                  colour->pixels.height != colour->sourceHeight);
        grey_ = scaled ? greyOf(*colour, preparation(Palette::BlackWhite))
                       : prepareImage(input_.fd(), preparation(Palette::BlackWhite));
    }
    return *grey_;
}

Preparation PreparedInput::preparation(Palette palette) const {
    // The values are matched by position. profiles_ is mutable so that this const method can hand
    // out a pointer through which the memo is filled.
    return {palette,
            options_.scale,
            options_.background,
            options_.maxPixels,
            options_.decodeBudget,
            options_.fullSize,
            &profiles_};
}

Pixels PreparedInput::release(Palette palette) {
    // A reference to the optional itself, so it also sees the image that forPalette may put there
    // on the next line.
    std::optional<PreparedImage>& image = isGrey(palette) ? grey_ : colour_;
    if (!image) forPalette(palette);
    // The optional stays set after the move, so a later forPalette for this kind would return an
    // image without its samples instead of preparing a new one.
    return std::move(image->pixels);
}

const PreparedImage& PreparedInput::colour() {
    // Palette::Eight stands for all colour palettes here, as they share one set of prepared
    // pixels.
    if (!colour_) colour_ = prepareImage(input_.fd(), preparation(Palette::Eight));
    return *colour_;
}

std::vector<TargetOutcome> convertJob(const Job& job, const Workplace& place) {
    // Taken once for the job, so each target's seconds also include opening the input and the
    // targets done before it.
    const auto start = std::chrono::steady_clock::now();
    const Options& options = place.options;
    std::vector<TargetOutcome> outcomes(job.targets.size());
    // What the outputs ask can be refused before the input is opened.
    struct Pending {
        // The position in job.targets and outcomes. Skipped and refused targets leave gaps: if
        // target 1 of 0 to 2 is skipped, pending holds 0 and 2.
        std::size_t index;
        OutputFormat format;
        Destination destination;
    };
    std::vector<Pending> pending;
    std::map<std::string, std::shared_ptr<OutputFolder>> folders;
    for (std::size_t i = 0; i < job.targets.size(); ++i) {
        const Target& target = job.targets[i];
        try {
            if (!target.conflict.empty()) {
                // Although it is about the input, this is caught within the loop and fails this
                // target alone.
                throw ConversionFailure(FailedFile::Input, target.conflict);
            }
            const OutputFormat format =
                target.format ? *target.format : formatOfOutputName(target.output, target.palette);
            Destination destination = destinationFor(target.output, place, folders);
            // The folder is tested before existsAt, which dereferences it.
            if (options.skipExisting && destination.folder && existsAt(destination)) {
                outcomes[i].report.skipped = true;
                continue;
            }
            pending.push_back({i, format, std::move(destination)});
        } catch (const ConversionFailure& failure) {
            outcomes[i].failure = failure;
        }
    }
    if (pending.empty()) return outcomes;

    // The rest in order; a failure about the input ends every target still to be done.
    std::size_t next = 0;
    try {
        const InputFile input(job.input);
        const Inputs inputs{input.identity(), &place.inputs};
        bool colourWanted = false;
        for (const Pending& target : pending) {
            // Settled over all pending targets before any pixels are prepared; skipped ones do not
            // count.
            colourWanted = colourWanted || !isGrey(job.targets[target.index].palette);
        }
        PreparedInput prepared(input, options, colourWanted);
        for (; next < pending.size(); ++next) {
            const Pending& target = pending[next];
            const Palette palette = job.targets[target.index].palette;
            ConversionReport& report = outcomes[target.index].report;
            try {
                report.inputBytes = input.size();
                // Done before the costly preparation, so a refused output costs no decoding;
                // commit is given the same force and inputs again.
                checkOutputFree(target.destination, options.force, inputs);
                // Declared outside the block below, as it must outlive the reference to the
                // prepared image.
                std::optional<Reduction> reduction;
                {
                    const PreparedImage& image = prepared.forPalette(palette);
                    // The report is filled before the reduction is made, since release may move
                    // the pixels out of this same image.
                    report.sourceWidth = image.sourceWidth;
                    report.sourceHeight = image.sourceHeight;
                    report.width = image.pixels.width;
                    report.height = image.pixels.height;
                    report.moreFrames = image.moreFrames;
                    report.profileSetAside = image.profileSetAside;
                    // The last reduction takes the prepared pixels; earlier ones a copy.
                    const bool last = next + 1 == pending.size();
                    reduction.emplace(last ? prepared.release(palette) : image.pixels, palette);
                }
                // Opened only once the reduction exists, so a failure in preparing the input comes
                // before this target has an output.
                OutputFile output(target.destination, place.cleanup);
                switch (target.format) {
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
                output.commit(options.force, inputs);
                report.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } catch (const ConversionFailure& failure) {
                // Rethrown without advancing next, so the outer handler includes this target. The
                // report may already be partly filled, so failure must be looked at first.
                if (failure.file() == FailedFile::Input) throw;
                outcomes[target.index].failure = failure;
            }
        }
    } catch (const ConversionFailure& failure) {
        // With four pending and an input failure at next = 1, targets 1 to 3 get the failure and
        // target 0 keeps its outcome. If opening the input fails, next is still 0 and all of them
        // get it.
        for (; next < pending.size(); ++next) outcomes[pending[next].index].failure = failure;
    }
    return outcomes;
}

}  // namespace zarn::convert
