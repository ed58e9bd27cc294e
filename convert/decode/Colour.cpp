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

namespace zarn::convert {
namespace {

// lcms2's memory for one profile, within the decode budget: a profile is part of the file
// and as hostile as the rest of it.
struct Allowance {
    std::uint64_t limit = 0;
    std::atomic<std::uint64_t> used{0};
};

// Each block starts with its size, so that a release gives its share back.
constexpr std::size_t kHeader = 16;

void* allocate(cmsContext context, cmsUInt32Number size) {
    auto* allowance = static_cast<Allowance*>(cmsGetContextUserData(context));
    if (allowance != nullptr && size > allowance->limit - allowance->used) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    if (allowance != nullptr) allowance->used += size;
    return block + kHeader;
}

void release(cmsContext context, void* pointer) {
    if (pointer == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(pointer) - kHeader;
    cmsUInt32Number size = 0;
    std::memcpy(&size, block, sizeof size);
    auto* allowance = static_cast<Allowance*>(cmsGetContextUserData(context));
    if (allowance != nullptr) allowance->used -= size;
    std::free(block);
}

void* reallocate(cmsContext context, void* pointer, cmsUInt32Number size) {
    void* grown = allocate(context, size);
    if (grown == nullptr || pointer == nullptr) return grown;
    cmsUInt32Number old = 0;
    std::memcpy(&old, static_cast<unsigned char*>(pointer) - kHeader, sizeof old);
    std::memcpy(grown, pointer, old < size ? old : size);
    release(context, pointer);
    return grown;
}

cmsPluginMemHandler memoryPlugin() {
    cmsPluginMemHandler plugin{};
    plugin.base.Magic = cmsPluginMagicNumber;
    plugin.base.ExpectedVersion = 2000;
    plugin.base.Type = cmsPluginMemHandlerSig;
    plugin.MallocPtr = allocate;
    plugin.FreePtr = release;
    plugin.ReallocPtr = reallocate;
    return plugin;
}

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
    const cmsCIEXYZ white = xyz(62269, 65536, 71320);
    const cmsCIEXYZ red = xyz(28564, 14574, 912);
    const cmsCIEXYZ green = xyz(25253, 46992, 6366);
    const cmsCIEXYZ blue = xyz(9373, 3971, 46782);
    const cmsFloat64Number parameters[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(context, 4, parameters);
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

cmsColorSpaceSignature spaceOf(const RowLayout& layout) {
    return layout.cmyk ? cmsSigCmykData : layout.bands <= 2 ? cmsSigGrayData : cmsSigRgbData;
}

}  // namespace

struct ColourConversion::Lcms {
    Allowance allowance;
    cmsContext context = nullptr;
    cmsHPROFILE source = nullptr;
    cmsHPROFILE srgb = nullptr;
    cmsHTRANSFORM transform = nullptr;
    int width = 0;

    ~Lcms() {
        if (transform != nullptr) cmsDeleteTransform(transform);
        if (srgb != nullptr) cmsCloseProfile(srgb);
        if (source != nullptr) cmsCloseProfile(source);
        if (context != nullptr) cmsDeleteContext(context);
    }

    cmsHTRANSFORM make(cmsUInt32Number from, cmsUInt32Number to, cmsUInt32Number flags) {
        return cmsCreateTransformTHR(context, source, from, srgb, to, INTENT_RELATIVE_COLORIMETRIC,
                                     cmsFLAGS_NOCACHE | flags);
    }
};

std::unique_ptr<ColourConversion> ColourConversion::of(const std::vector<unsigned char>& profile,
                                                       const RowLayout& layout,
                                                       std::uint64_t budget) {
    if (profile.empty() || profile.size() > UINT32_MAX || layout.sampleBytes > 2) return nullptr;
    auto lcms = std::make_unique<Lcms>();
    lcms->allowance.limit = budget;
    cmsPluginMemHandler plugin = memoryPlugin();
    lcms->context = cmsCreateContext(&plugin, &lcms->allowance);
    if (lcms->context == nullptr) return nullptr;
    lcms->source = cmsOpenProfileFromMemTHR(lcms->context, profile.data(),
                                            static_cast<cmsUInt32Number>(profile.size()));
    if (lcms->source == nullptr || cmsGetColorSpace(lcms->source) != spaceOf(layout)) {
        return nullptr;
    }
    lcms->srgb = srgbProfile(lcms->context);
    if (lcms->srgb == nullptr) return nullptr;
    const cmsUInt32Number from = formatOf(layout);
    lcms->transform =
        lcms->make(from, formatOf({0, 0, layout.alpha() ? 4 : 3, layout.sampleBytes, false}),
                   layout.alpha() ? cmsFLAGS_COPY_ALPHA : 0);
    if (lcms->transform == nullptr) return nullptr;
    if (!layout.cmyk) {
        // sRGB as it is, or near enough: the picture stays as it was, to the byte. Every
        // grey level, and a grid of colours, are tried, by the transform itself when the
        // picture is 8-bit without alpha, as most are.
        const bool grey = layout.bands <= 2;
        std::vector<unsigned char> probe;
        for (int level = 0; level < 256; ++level) {
            for (int band = 0; band < (grey ? 1 : 3); ++band) {
                probe.push_back(static_cast<unsigned char>(level));
            }
        }
        if (!grey) {
            for (int red = 0; red < 256; red += 17) {
                for (int green = 0; green < 256; green += 17) {
                    for (int blue = 0; blue < 256; blue += 17) {
                        probe.insert(probe.end(), {static_cast<unsigned char>(red),
                                                   static_cast<unsigned char>(green),
                                                   static_cast<unsigned char>(blue)});
                    }
                }
            }
        }
        const cmsUInt32Number plain = grey ? TYPE_GRAY_8 : TYPE_RGB_8;
        const cmsHTRANSFORM check =
            from == plain ? lcms->transform : lcms->make(plain, TYPE_RGB_8, 0);
        if (check == nullptr) return nullptr;
        const std::size_t pixels = grey ? probe.size() : probe.size() / 3;
        std::vector<unsigned char> out(pixels * 3);
        cmsDoTransform(check, probe.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
        if (check != lcms->transform) cmsDeleteTransform(check);
        bool same = true;
        for (std::size_t i = 0; i < out.size() && same; ++i) {
            const int in = grey ? probe[i / 3] : probe[i];
            same = std::abs(out[i] - in) <= 1;
        }
        if (same) return nullptr;
    }
    lcms->width = layout.width;
    RowLayout converted = layout;
    converted.cmyk = false;
    converted.bands = layout.alpha() ? 4 : 3;
    return std::unique_ptr<ColourConversion>(
        new ColourConversion(std::move(lcms), layout, converted));
}

ColourConversion::ColourConversion(std::unique_ptr<Lcms> lcms, const RowLayout& source,
                                   const RowLayout& converted)
    : lcms_(std::move(lcms)), source_(source), converted_(converted) {}

ColourConversion::~ColourConversion() = default;

void ColourConversion::convert(const unsigned char* row, unsigned char* out) const {
    cmsDoTransform(lcms_->transform, row, out, static_cast<cmsUInt32Number>(lcms_->width));
}

void ColourConversion::convertWhileReading(RowSource& source, unsigned char* decoded,
                                           unsigned char* out) const {
    constexpr int kRowsAtOnce = 16;
    const int height = source_.height;
    const std::size_t from = source_.rowBytes();
    const std::size_t to = converted_.rowBytes();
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
            const int first = claimed.fetch_add(kRowsAtOnce);
            if (first >= height) return;
            const int count = std::min(kRowsAtOnce, height - first);
            {
                std::unique_lock<std::mutex> waiting(lock);
                decodedMore.wait(waiting, [&] { return stopped || decodedRows >= first + count; });
                if (stopped) return;
            }
            cmsDoTransform(lcms_->transform, decoded + from * static_cast<std::size_t>(first),
                           out + to * static_cast<std::size_t>(first),
                           static_cast<cmsUInt32Number>(static_cast<std::size_t>(lcms_->width) *
                                                        static_cast<std::size_t>(count)));
        }
    };
    std::thread helper;
    if (std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread(convertRows);
        } catch (const std::system_error&) {
            // No thread to be had: all on this one.
        }
    }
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
        if (helper.joinable()) helper.join();
        throw;
    }
    convertRows();
    if (helper.joinable()) helper.join();
}

}  // namespace zarn::convert
