#include "convert/decode/Tiff.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/Failure.h"
#include "convert/decode/Colour.h"
#include "convert/decode/FileBytes.h"
#include "convert/decode/Fitting.h"
#include "convert/decode/ProfileCost.h"

namespace zarn::convert {
namespace {

[[noreturn]] void damaged() {
    throw ConversionFailure(FailedFile::Input, "corrupt or truncated image");
}

[[noreturn]] void unsupported(const std::string& reason) {
    throw ConversionFailure(FailedFile::Input, "unsupported TIFF: " + reason);
}

// The file as libtiff sees it, read by pread, and what libtiff said about it.
struct TiffFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t bytesRead = 0;
    bool fault = false;  // an error, or a tag that could not be read whole

    // Directories as libtiff reads them: their count of entries, then the entries.
    bool big = false;        // BigTIFF: 8-byte counts, 20-byte entries
    bool bigEndian = false;  // "MM"
    std::uint64_t countAt = UINT64_MAX;
    std::uint64_t entries = 0;
    int directories = 0;
    std::uint64_t firstTooLarge = 0;  // the size of the first page's profile, too large to read
    std::vector<std::pair<std::uint64_t, unsigned char>> patches;

    std::uint64_t number(const unsigned char* bytes, int length) const {
        std::uint64_t value = 0;
        for (int i = 0; i < length; ++i) {
            value |= std::uint64_t{bytes[bigEndian ? length - 1 - i : i]} << (8 * i);
        }
        return value;
    }

    // Looks at what libtiff has just read at `at`: a directory's entries have a profile
    // too large to read given type 0, which libtiff ignores, before libtiff sees them.
    void watch(std::uint64_t at, unsigned char* bytes, std::size_t length) {
        if (at == 0 && length >= 4) {
            bigEndian = bytes[0] == 'M';
            big = number(bytes + 2, 2) == 43;
            return;
        }
        const std::size_t countBytes = big ? 8 : 2;
        const std::size_t entryBytes = big ? 20 : 12;
        if (length == countBytes) {
            countAt = at;
            entries = number(bytes, static_cast<int>(countBytes));
            return;
        }
        if (at != countAt + countBytes || length != entries * entryBytes) return;
        countAt = UINT64_MAX;
        for (std::size_t entry = 0; entry < entries; ++entry) {
            unsigned char* fields = bytes + entry * entryBytes;
            const std::uint64_t count = number(fields + 4, big ? 8 : 4);
            if (number(fields, 2) == TIFFTAG_ICCPROFILE && count > kLargestProfile) {
                fields[2] = fields[3] = 0;
                patches.emplace_back(at + entry * entryBytes + 2, 0);
                patches.emplace_back(at + entry * entryBytes + 3, 0);
                if (directories == 0) firstTooLarge = count;
            }
        }
        ++directories;
    }
};

tmsize_t readTiffBytes(thandle_t handle, void* buffer, tmsize_t length) {
    auto* file = static_cast<TiffFile*>(handle);
    try {
        const std::size_t got =
            readAt(file->fd, buffer, static_cast<std::size_t>(length), file->offset);
        file->watch(file->offset, static_cast<unsigned char*>(buffer), got);
        file->offset += got;
        file->bytesRead += got;
        return static_cast<tmsize_t>(got);
    } catch (const ConversionFailure&) {
        return -1;
    }
}

tmsize_t writeTiffBytes(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekTiff(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<TiffFile*>(handle);
    const std::uint64_t base = whence == SEEK_CUR   ? file->offset
                               : whence == SEEK_END ? file->size
                                                    : 0;
    file->offset = base + offset;
    return file->offset;
}

int closeTiff(thandle_t) {
    return 0;
}

toff_t sizeOfTiff(thandle_t handle) {
    return static_cast<TiffFile*>(handle)->size;
}

int mapTiff(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapTiff(thandle_t, void*, toff_t) {}

// Nothing reaches standard error; an error, or a tag cut short, marks the file damaged.
int noteError(TIFF*, void* file, const char*, const char*, va_list) {
    static_cast<TiffFile*>(file)->fault = true;
    return 1;
}

int noteWarning(TIFF*, void* file, const char*, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    if (std::strstr(text, "IO error") != nullptr) static_cast<TiffFile*>(file)->fault = true;
    return 1;
}

struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

TiffReport readTiff(int fd, std::uint64_t budget) {
    TiffFile file;
    file.fd = fd;
    file.size = fileSize(fd);
    const std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) damaged();
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(budget, INT64_MAX)));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), noteError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), noteWarning, &file);
    const std::unique_ptr<TIFF, TiffClose> tiff(
        TIFFClientOpenExt("input", "rm", &file, readTiffBytes, writeTiffBytes, seekTiff, closeTiff,
                          sizeOfTiff, mapTiff, unmapTiff, options.get()));
    if (!tiff || file.fault) damaged();
    TIFF* tif = tiff.get();

    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, compression = 1,
                  planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
        damaged();
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (!TIFFIsCODECConfigured(compression)) {
        unsupported("compression " + std::to_string(compression) + " is not built into libtiff");
    }
    if (format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
        unsupported("complex samples");
    }
    if (format == SAMPLEFORMAT_IEEEFP && bits == 64) {
        unsupported("64-bit floating-point samples, which libvips does not read");
    }

    TiffReport report;
    report.width = width;
    report.height = height;
    const bool cmyk = photometric == PHOTOMETRIC_SEPARATED;
    const int colours = cmyk ? 4 : photometric == PHOTOMETRIC_RGB ? 3 : 1;
    report.alpha = samples > colours;
    // A strip, or a row of tiles, as stored, decoded, and in libvips's rows; every sample's
    // when they are stored apart.
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    std::uint64_t unit = 0;
    if (TIFFIsTiled(tif)) {
        std::uint32_t tileWidth = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        if (tileWidth == 0) damaged();
        unit = product({TIFFTileSize64(tif), (width + std::uint64_t{tileWidth} - 1) / tileWidth});
    } else {
        unit = TIFFStripSize64(tif);
    }
    if (unit == 0 || file.fault) damaged();
    report.decodeBytes = product({unit, planes, 3});
    // Every strip or tile of the page within the file, as libtiff places it: a file cut
    // short is refused, whatever libvips would make of its last rows.
    const std::uint32_t stripes =
        TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t stripe = 0; stripe < stripes; ++stripe) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, stripe, &error);
        const std::uint64_t length = TIFFGetStrileByteCountWithErr(tif, stripe, &error);
        report.cutShort = report.cutShort || error != 0 || sum(offset, length) > file.size;
    }

    // The profile, for the samples libvips's pipeline gives: grey, RGB (a palette or YCbCr
    // made RGB) or CMYK, 8-bit once scaled, CMYK as stored.
    std::uint32_t profileLength = 0;
    void* profile = nullptr;
    const bool grey =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool rgb = photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE ||
                     photometric == PHOTOMETRIC_YCBCR;
    const bool inks = cmyk && samples >= 4 && (bits == 8 || bits == 16);
    if ((grey || rgb || inks) && format == SAMPLEFORMAT_UINT) {
        report.profile.tooLarge = file.firstTooLarge;
        report.profile.patches = file.patches;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile != nullptr) {
            const auto* bytes = static_cast<const unsigned char*>(profile);
            report.profile.bytes.assign(bytes, bytes + profileLength);
        }
        report.profile.format = {static_cast<int>(std::min<std::uint32_t>(width, INT32_MAX)), 1,
                                 inks   ? 4
                                 : grey ? 1
                                        : 3,
                                 inks ? bits / 8 : 1, inks};
    }

    int pages = 1;
    while (TIFFReadDirectory(tif)) {
        if (++pages > kMostTiffPages || file.bytesRead > budget) {
            unsupported("more than " + grouped(kMostTiffPages) + " pages, or page directories of " +
                        "more than " + grouped(budget >> 20) + " MiB (--max-memory)");
        }
    }
    if (file.fault) damaged();
    report.moreFrames = pages > 1;
    // Later pages' profiles too large to read are kept from libvips's loader as well.
    if (report.profile.tooLarge > 0 || !file.patches.empty()) report.profile.patches = file.patches;
    return report;
}

}  // namespace zarn::convert
