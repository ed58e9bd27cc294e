/*
 * Turns an embedded colour profile into either a ready lcms2 transform to sRGB or a reason for
 * leaving it unapplied, then runs that transform over pixels. decideProfile goes from cheap checks
 * to costly ones: size, header words, usable tables, estimated work, and only then the transform
 * itself, with lcms2's allocations charged to an Allowance all the way. ProfileMemo holds the
 * outcome under a mutex, so that callers asking about the same sample format share one transform.
 * The finished ColourConversion owns the lcms2 context and transform, and convertWhileReading can
 * spread its work over two threads.
 */
#include "convert/decode/Colour.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "convert/decode/Fitting.h"
#include "convert/decode/IccBytes.h"
#include "convert/decode/ProfileCost.h"

namespace zarn::convert {
namespace {

// lcms2's memory for one profile, within the decode budget: a profile is part of the file
// and as hostile as the rest of it.
struct Allowance {
    // The most bytes that may be held at one time, not a total over the profile's life: release
    // subtracts from used what allocate added.
    std::uint64_t limit = 0;
    std::atomic<std::uint64_t> used{0};
    // Stays set once raised, so that a later null from lcms2 can be told apart from a damaged
    // profile when decideProfile words its reason.
    std::atomic<bool> refused{false};  // an allocation was refused: the profile wanted more
};

// Each block starts with its size, so that a release gives its share back.
constexpr std::size_t kHeader = 16;

// Charges the size asked for, without the header. With a limit of 1,000 and 900 used, a request
// for 100 bytes passes and one for 101 is refused. A context that has no allowance is neither
// limited nor counted.
void* allocate(cmsContext context, cmsUInt32Number size) {
    auto* allowance = static_cast<Allowance*>(cmsGetContextUserData(context));
    if (allowance != nullptr && size > allowance->limit - allowance->used) {
        allowance->refused = true;
        return nullptr;
    }
    // The caller gets a pointer 16 bytes into the block. The size needs only four of them, but a
    // shift of 16 keeps the 16-byte alignment malloc gives on common 64-bit platforms.
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    if (allowance != nullptr) allowance->used += size;
    return block + kHeader;
}

// Only for pointers that allocate or reallocate returned: it steps back over the header to find
// both the size to give back and the address malloc knows.
void release(cmsContext context, void* pointer) {
    if (pointer == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    cmsUInt32Number size = 0;
    std::memcpy(&size, block, sizeof size);
    auto* allowance = static_cast<Allowance*>(cmsGetContextUserData(context));
    if (allowance != nullptr) allowance->used -= size;
    std::free(block);
}

// Always moves to a new block, so old and new are both charged until the copy is done: growing 100
// bytes to 200 needs room for 200 more, not 100. When that is refused, the old block is left
// untouched and still belongs to the caller.
void* reallocate(cmsContext context, void* pointer, cmsUInt32Number size) {
    void* grown = allocate(context, size);
    if (grown == nullptr || pointer == nullptr) return grown;
    cmsUInt32Number old = 0;
    std::memcpy(&old, static_cast<unsigned char*>(pointer) - kHeader, sizeof old);
    // The smaller of the two sizes, since a block may shrink as well as grow.
    std::memcpy(grown, pointer, old < size ? old : size);
    release(context, pointer);
    return grown;
}

// The handlers left null are the optional ones, which lcms2 fills with defaults built on these
// three, so their memory is counted too.
cmsPluginMemHandler memoryPlugin() {
    cmsPluginMemHandler plugin{};
    plugin.base.Magic = cmsPluginMagicNumber;
    // The oldest lcms2 version the plug-in asks for; a library older than this would refuse it.
    plugin.base.ExpectedVersion = 2000;
    plugin.base.Type = cmsPluginMemHandlerSig;
    plugin.MallocPtr = allocate;
    plugin.FreePtr = release;
    plugin.ReallocPtr = reallocate;
    return plugin;
}

// Names the samples in lcms2's terms. CMYK is tested first because its four bands would otherwise
// be taken for RGBA. The formats with alpha carry it as an extra channel, which takes no part in
// the colour calculation.
cmsUInt32Number formatOf(const RowLayout& layout) {
    const bool wide = layout.sampleBytes == 2;
    if (layout.cmyk) return wide ? TYPE_CMYK_16 : TYPE_CMYK_8;
    switch (layout.bands) {
        case 1:
            return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
        case 2:
            return wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
        case 3:
            return wide ? TYPE_RGB_16 : TYPE_RGB_8;
        default:
            return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
    }
}

// The sRGB profile libvips converts to, so that both paths give the same colours: sRGB's
// curve in 1,024 steps, and its primaries adapted to the D50 white, as s15.16 numbers.
cmsHPROFILE srgbProfile(cmsContext context) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(context);
    if (profile == nullptr) return nullptr;
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    const auto xyz = [](double x, double y, double z) {
        return cmsCIEXYZ{x / 65536, y / 65536, z / 65536};
    };
    // Each number is divided by 65,536. The colourants' X values add up to 63,190, which is about
    // 0.9642, the X of the D50 white, so full red, green and blue together give the connection
    // space's white.
    const cmsCIEXYZ white = xyz(62269, 65536, 71320);
    const cmsCIEXYZ red = xyz(28564, 14574, 912);
    const cmsCIEXYZ green = xyz(25253, 46992, 6366);
    const cmsCIEXYZ blue = xyz(9373, 3971, 46782);
    // The order is what lcms2's curve type 4 expects: exponent, scale, offset, slope of the
    // straight part, and where that part ends. From 0.04045 up a sample becomes ((x + 0.055) /
    // 1.055) to the power 2.4, below it x / 12.92.
    const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, parameters);
    // The chain stops at the first tag that cannot be written, and a profile missing one is
    // dropped whole. cmsWriteTag stores its own copy, so one curve serves three tags and is freed
    // here in either case.
    const bool written = curve != nullptr &&
                         cmsWriteTag(profile, cmsSigMediaWhitePointTag, &white) &&
                         cmsWriteTag(profile, cmsSigRedColorantTag, &red) &&
                         cmsWriteTag(profile, cmsSigGreenColorantTag, &green) &&
                         cmsWriteTag(profile, cmsSigBlueColorantTag, &blue) &&
                         cmsWriteTag(profile, cmsSigRedTRCTag, curve) &&
                         cmsWriteTag(profile, cmsSigGreenTRCTag, curve) &&
                         cmsWriteTag(profile, cmsSigBlueTRCTag, curve);
    if (curve != nullptr) cmsFreeToneCurve(curve);
    if (!written) {
        cmsCloseProfile(profile);
        return nullptr;
    }
    return profile;
}

// The colour space a profile must name to fit these samples. One or two bands are grey, the second
// being alpha; three or four are RGB.
std::uint32_t spaceOf(const RowLayout& layout) {
    return layout.cmyk ? cmsSigCmykData : layout.bands <= 2 ? cmsSigGrayData : cmsSigRgbData;
}

// Where the profile's header names its device class and colour space. They are read from
// the bytes rather than through lcms2's getters: a file may name any word there, and lcms2
// hands it back in an enumeration that holds only the words it knows.
constexpr std::uint64_t kDeviceClassAt = 12;
constexpr std::uint64_t kColourSpaceAt = 16;

const char* samplesOf(std::uint32_t space) {
    switch (space) {
        case cmsSigGrayData:
            return "grey";
        case cmsSigRgbData:
            return "RGB";
        case cmsSigCmykData:
            return "CMYK";
        default:
            return "other";
    }
}

// Closing a profile frees memory through its context, so a Profile has to go before the context
// does. decideProfile declares its profiles after the Lcms, and locals are destroyed in reverse
// order.
struct ProfileClose {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

ProfileDecision setAside(std::string reason) {
    return {nullptr, std::move(reason)};
}

// Whether the transform moves no colour by more than a level: every grey level and a grid
// of colours, in the samples' own format (16-bit samples at the 8-bit levels, any alpha
// opaque), tried by the transform itself.
bool keepsColours(cmsHTRANSFORM transform, const RowLayout& format) {
    // Right only for grey and RGB samples: four bands are read as RGB and alpha, which is why
    // decideProfile leaves CMYK out.
    const bool grey = format.bands <= 2;
    const int colours = grey ? 1 : 3;
    std::vector<int> levels;
    for (int level = 0; level < 256; ++level) {
        for (int band = 0; band < colours; ++band) levels.push_back(level);
    }
    // Steps of 17 give 16 levels from 0 to 255 exactly, hence 4,096 colours, and 4,352 pixels with
    // the greys before them.
    if (!grey) {
        for (int red = 0; red < 256; red += 17) {
            for (int green = 0; green < 256; green += 17) {
                for (int blue = 0; blue < 256; blue += 17)
                    levels.insert(levels.end(), {red, green, blue});
            }
        }
    }
    const std::size_t pixels = levels.size() / static_cast<std::size_t>(colours);
    const auto bands = static_cast<std::size_t>(format.bands);
    const bool wide = format.sampleBytes == 2;
    // The output must have the layout decideProfile gave the transform, RGB with alpha if the
    // source has it, or the transform would write past the buffer.
    const int outBands = format.alpha() ? 4 : 3;
    std::vector<unsigned char> in(pixels * bands * static_cast<std::size_t>(format.sampleBytes));
    std::vector<unsigned char> out(pixels *
                                   static_cast<std::size_t>(outBands * format.sampleBytes));
    const auto put = [&](std::vector<unsigned char>& samples, std::size_t at, int level) {
        if (wide) {
            // 257 spreads 0 to 255 over the whole 16-bit range: 255 becomes 65,535. Going back,
            // adding 128 before the division rounds to the nearest level: 25,828 gives 100 and
            // 25,829 gives 101.
            const auto value = static_cast<std::uint16_t>(level * 257);
            std::memcpy(samples.data() + 2 * at, &value, 2);
        } else {
            samples[at] = static_cast<unsigned char>(level);
        }
    };
    const auto get = [&](std::size_t at) {
        if (!wide) return static_cast<int>(out[at]);
        std::uint16_t value = 0;
        std::memcpy(&value, out.data() + 2 * at, 2);
        return (value + 128) / 257;
    };
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        for (std::size_t band = 0; band < bands; ++band) {
            // Alpha is the band just after the colours: index 1 for grey, 3 for RGB.
            const bool alpha = static_cast<int>(band) == colours;
            put(in, pixel * bands + band,
                alpha ? 255 : levels[pixel * static_cast<std::size_t>(colours) + band]);
        }
    }
    cmsDoTransform(transform, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        for (std::size_t band = 0; band < 3; ++band) {
            // A grey level is expected in all three output bands. Level 100 may come back as 99,
            // 100 or 101; a single band further off ends the test.
            const int level = levels[pixel * static_cast<std::size_t>(colours) + (grey ? 0 : band)];
            if (std::abs(get(pixel * static_cast<std::size_t>(outBands) + band) - level) > 1) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The context keeps the address of allowance, so an Lcms must stay where it was made; only the
// unique_ptr to it is moved. The allowance is also still alive while the destructor's body runs,
// which matters because freeing the transform and the context reports to it.
struct ColourConversion::Lcms {
    Allowance allowance;
    cmsContext context = nullptr;
    cmsHTRANSFORM transform = nullptr;

    ~Lcms() {
        // The transform was allocated in the context, so it goes first.
        if (transform != nullptr) cmsDeleteTransform(transform);
        if (context != nullptr) cmsDeleteContext(context);
    }
};

ProfileDecision profileTooLarge() {
    return setAside("it is larger than the " + grouped(kLargestProfile >> 20) +
                    " MiB a profile may take");
}

ProfileDecision decideProfile(const std::vector<unsigned char>& profile, const RowLayout& format,
                              std::uint64_t budget) {
    // Neither case is worth a note: the result has no conversion and an empty reason.
    if (profile.empty() || format.sampleBytes > 2) return {};
    if (profile.size() > kLargestProfile) return profileTooLarge();
    auto lcms = std::make_unique<ColourConversion::Lcms>();
    lcms->allowance.limit = budget;
    cmsPluginMemHandler plugin = memoryPlugin();
    lcms->context = cmsCreateContext(&plugin, &lcms->allowance);
    // Serves every step where lcms2 gives nothing back, and blames the profile only if no
    // allocation was refused on the way.
    const auto failed = [&lcms] {
        return setAside(lcms->allowance.refused
                            ? "reading it would take more memory than --max-memory leaves it"
                            : "it is damaged");
    };
    if (lcms->context == nullptr) return failed();
    const Profile source(cmsOpenProfileFromMemTHR(lcms->context, profile.data(),
                                                  static_cast<cmsUInt32Number>(profile.size())));
    if (!source) return failed();
    // lcms2 opens nothing shorter than its 128-byte header, so both words are there.
    const IccBytes header(profile);
    const std::uint32_t space = header.number(kColourSpaceAt, 4);
    // The header's word is compared as a plain number, so a word lcms2 does not know simply fails
    // to match and is reported as "other".
    if (space != spaceOf(format)) {
        return setAside(std::string("it is made for ") + samplesOf(space) + " samples, not " +
                        samplesOf(spaceOf(format)));
    }
    // Device links, abstract profiles and named colours end up in the default case: they do not
    // say what a device's samples look like.
    switch (header.number(kDeviceClassAt, 4)) {
        case cmsSigInputClass:
        case cmsSigDisplayClass:
        case cmsSigOutputClass:
        case cmsSigColorSpaceClass:
            break;
        default:
            return setAside("it describes no device's colours");
    }
    const std::optional<cmsUInt32Number> intent = usableIntent(source.get());
    if (!intent) return setAside("it has no table to read colours by");
    // Colour channels only; alpha is not looked up in the profile's tables.
    const int channels = format.cmyk ? 4 : format.bands <= 2 ? 1 : 3;
    const std::optional<std::uint64_t> work =
        transformWork(profile, source.get(), *intent, channels);
    if (!work) return failed();
    if (*work > kMostProfileWork) {
        // Rounded up, so that work just over the limit reads as 2 times and never as 1.
        return setAside("applying it would take about " +
                        grouped((*work + kMostProfileWork - 1) / kMostProfileWork) +
                        " times the work a profile is given");
    }
    const Profile srgb(srgbProfile(lcms->context));
    if (!srgb) return failed();
    // Has to agree with converted and with the pixel sizes in convert, which callers use to size
    // and step through their buffers.
    RowLayout out = format;
    out.cmyk = false;
    out.bands = format.alpha() ? 4 : 3;
    // Without its cache the transform is not changed by use, so several threads may run it. lcms2
    // leaves extra channels unwritten unless asked to copy them, hence the flag for alpha.
    lcms->transform = cmsCreateTransformTHR(
        lcms->context, source.get(), formatOf(format), srgb.get(), formatOf(out), *intent,
        cmsFLAGS_NOCACHE | (format.alpha() ? cmsFLAGS_COPY_ALPHA : 0));
    if (lcms->transform == nullptr) return failed();
    // CMYK samples are converted even by a harmless profile, since they cannot stand as RGB. For
    // the others, returning here drops the transform and its context.
    if (!format.cmyk && keepsColours(lcms->transform, format)) return {};
    // The transform does not need its profiles once made. They close on return, while the context
    // they were opened in lives on in the conversion.
    return {std::make_shared<const ColourConversion>(std::move(lcms), format), ""};
}

ProfileDecision ProfileMemo::decide(const std::vector<unsigned char>& profile,
                                    const RowLayout& format, std::uint64_t budget) {
    // Held while the decision is made, so a second caller waits for the first result instead of
    // building its own transform.
    const std::lock_guard<std::mutex> lock(mutex_);
    // Neither the profile's bytes nor the budget is compared, so one memo must serve one picture.
    // Width and height do not matter to a transform and are left out.
    const bool same = decided_ && (kept_ || (format_.bands == format.bands &&
                                             format_.sampleBytes == format.sampleBytes &&
                                             format_.cmyk == format.cmyk));
    if (!same) {
        // Only the latest format is remembered. Asking for 8-bit RGB, then 16-bit, then 8-bit
        // again decides three times; conversions handed out earlier live on through their shared
        // pointers.
        decided_ = decideProfile(profile, format, budget);
        format_ = format;
    }
    return *decided_;
}

ProfileDecision ProfileMemo::keep(ProfileDecision decision) {
    const std::lock_guard<std::mutex> lock(mutex_);
    decided_ = std::move(decision);
    // Never cleared, so from here on decide returns this decision whatever it is given.
    kept_ = true;
    return *decided_;
}

ColourConversion::ColourConversion(std::unique_ptr<Lcms> lcms, const RowLayout& format)
    : lcms_(std::move(lcms)), format_(format) {}

// Defined here because destroying the unique_ptr needs the whole of Lcms, which the header only
// declares.
ColourConversion::~ColourConversion() = default;

RowLayout ColourConversion::converted(const RowLayout& source) const {
    RowLayout converted = source;
    converted.cmyk = false;
    converted.bands = source.alpha() ? 4 : 3;
    return converted;
}

void ColourConversion::convert(const unsigned char* in, unsigned char* out,
                               std::size_t pixels) const {
    // lcms2 counts pixels in 32 bits.
    constexpr std::size_t kMostAtOnce = 1U << 30;
    const std::size_t inPixel = static_cast<std::size_t>(format_.bands * format_.sampleBytes);
    const std::size_t outPixel =
        static_cast<std::size_t>((format_.alpha() ? 4 : 3) * format_.sampleBytes);
    while (pixels > 0) {
        // 2.5 times 2^30 pixels take three calls, the last with half a batch.
        const std::size_t count = std::min(pixels, kMostAtOnce);
        cmsDoTransform(lcms_->transform, in, out, static_cast<cmsUInt32Number>(count));
        in += count * inPixel;
        out += count * outPixel;
        pixels -= count;
    }
}

void ColourConversion::convertWhileReading(RowSource& source, const RowLayout& layout,
                                           unsigned char* decoded, unsigned char* out) const {
    // Claiming and announcing go by the same step. With 40 rows, batches start at 0, 16 and 32,
    // the last has 8 rows, and the next claim gets 48 and ends the loop.
    constexpr int kRowsAtOnce = 16;
    const int height = layout.height;
    const std::size_t from = layout.rowBytes();
    const std::size_t to = converted(layout).rowBytes();
    // How far decoding has come; a stop when it failed.
    std::mutex lock;
    std::condition_variable decodedMore;
    int decodedRows = 0;
    bool stopped = false;
    std::atomic<int> claimed{0};
    // Takes the next rows nobody has taken, once they are decoded; the transform keeps no
    // state between calls (no cache), so two threads share it.
    const auto convertRows = [&] {
        for (;;) {
            // The atomic step gives each batch to one thread. When rows keep their size, a batch
            // also writes just the bytes it has read, which is what lets out be the same buffer as
            // decoded.
            const int first = claimed.fetch_add(kRowsAtOnce);
            if (first >= height) return;
            const int count = std::min(kRowsAtOnce, height - first);
            {
                std::unique_lock<std::mutex> waiting(lock);
                // Waits for the whole batch, since convert reads all its rows in one go.
                decodedMore.wait(waiting, [&] { return stopped || decodedRows >= first + count; });
                if (stopped) return;
            }
            convert(decoded + from * static_cast<std::size_t>(first),
                    out + to * static_cast<std::size_t>(first),
                    static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(count));
        }
    };
    std::thread helper;
    // The count may be 0 when it is unknown, which also means no helper.
    if (std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread(convertRows);
        } catch (const std::system_error&) {
            // No thread to be had: all on this one.
        }
    }
    // Both values change under the lock, so a waiting thread cannot miss a change between its test
    // and its sleep.
    const auto tell = [&](int rows, bool stop) {
        {
            const std::lock_guard<std::mutex> telling(lock);
            decodedRows = rows;
            stopped = stop;
        }
        decodedMore.notify_all();
    };
    try {
        for (int y = 0; y < height; ++y) {
            source.readRow(decoded + from * static_cast<std::size_t>(y));
            if ((y + 1) % kRowsAtOnce == 0 || y + 1 == height) tell(y + 1, false);
        }
    } catch (...) {
        tell(decodedRows, true);
        // The helper uses this function's locals, and destroying a thread not yet joined would end
        // the program, so it must finish before the exception leaves.
        if (helper.joinable()) helper.join();
        throw;
    }
    // Every row is decoded by now, so this thread never waits and takes batches until none are
    // left. The helper may still be busy with its last one, hence the join.
    convertRows();
    if (helper.joinable()) helper.join();
}

}  // namespace zarn::convert
