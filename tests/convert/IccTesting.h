#pragma once

// Colour profiles made by the tests, byte by byte or with lcms2: the hostile ones (a chain
// of stages that share their bytes, curves of many segments, tables of many inputs) and
// ordinary ones that take one road to the connection space.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zarn::testing {

using Bytes = std::vector<unsigned char>;

inline Bytes iccFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), {});
}

inline Bytes ghostscript(const char* name) {
    return iccFile(std::string("/usr/share/color/icc/ghostscript/") + name);
}

inline void putNumber(Bytes& bytes, std::uint32_t value, int length = 4) {
    for (int i = length - 1; i >= 0; --i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Four bytes of `bytes` from `at`, written over with `value`.
inline void setNumber(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

inline void putFloat(Bytes& bytes, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    putNumber(bytes, bits);
}
inline void putTag(Bytes& bytes, const char* signature) {
    bytes.insert(bytes.end(), signature, signature + 4);
    putNumber(bytes, 0);
}

// A version 4 RGB display profile holding one tag, written byte by byte.
inline Bytes iccWith(const char* tag, const Bytes& body, const char* deviceClass = "mntr") {
    Bytes header;
    const std::uint32_t start = 128 + 4 + 12;
    putNumber(header, start + static_cast<std::uint32_t>(body.size()));
    header.insert(header.end(), {'l', 'c', 'm', 's'});
    putNumber(header, 0x04300000);
    header.insert(header.end(), deviceClass, deviceClass + 4);
    header.insert(header.end(), {'R', 'G', 'B', ' ', 'X', 'Y', 'Z', ' '});
    header.resize(36, 0);
    header.insert(header.end(), {'a', 'c', 's', 'p'});
    header.resize(68, 0);
    putNumber(header, 63190);  // D50
    putNumber(header, 65536);
    putNumber(header, 54061);
    header.resize(128, 0);
    putNumber(header, 1);
    header.insert(header.end(), tag, tag + 4);
    putNumber(header, start);
    putNumber(header, static_cast<std::uint32_t>(body.size()));
    header.insert(header.end(), body.begin(), body.end());
    return header;
}

// Adobe RGB with one header word replaced.
inline Bytes withHeaderWord(std::size_t at, std::uint32_t word) {
    Bytes bytes = ghostscript("a98.icc");
    setNumber(bytes, at, word);
    return bytes;
}

// A multi-process table (D2B1, the one lcms2 reads for relative colorimetric rendering;
// D2B0 for perceptual) of `count` stages, every one of them the same `element`, which its
// bytes hold once.
inline Bytes stagesOf(const Bytes& element, std::uint32_t count, const char* tag = "D2B1") {
    Bytes body;
    putTag(body, "mpet");
    putNumber(body, 3, 2);
    putNumber(body, 3, 2);
    putNumber(body, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        putNumber(body, 16 + 8 * count);
        putNumber(body, static_cast<std::uint32_t>(element.size()));
    }
    body.insert(body.end(), element.begin(), element.end());
    return iccWith(tag, body);
}

// A 3 x 3 matrix that darkens every channel, with offsets.
inline Bytes matrixElement() {
    Bytes element;
    putTag(element, "matf");
    putNumber(element, 3, 2);
    putNumber(element, 3, 2);
    for (int i = 0; i < 9; ++i) putFloat(element, i % 4 == 0 ? 0.4F : 0.0F);
    for (int i = 0; i < 3; ++i) putFloat(element, 0.0F);
    return element;
}

// Three curves, the same one of `segments` segments, each of them a gamma of 1: a value
// from 0 to 1 lies in the first, so that lcms2 looks through all of them every time.
inline Bytes curveElement(std::uint16_t segments) {
    Bytes curve;
    putTag(curve, "curf");
    putNumber(curve, segments, 2);
    putNumber(curve, 0, 2);
    for (std::uint16_t i = 1; i < segments; ++i) putFloat(curve, 1.0F + i);
    for (std::uint16_t i = 0; i < segments; ++i) {
        putTag(curve, "parf");
        putNumber(curve, 0, 2);
        putNumber(curve, 0, 2);
        for (const float parameter : {1.0F, 1.0F, 0.0F, 0.0F}) putFloat(curve, parameter);
    }
    Bytes element;
    putTag(element, "cvst");
    putNumber(element, 3, 2);
    putNumber(element, 3, 2);
    for (int channel = 0; channel < 3; ++channel) {
        putNumber(element, 12 + 24);
        putNumber(element, static_cast<std::uint32_t>(curve.size()));
    }
    element.insert(element.end(), curve.begin(), curve.end());
    return element;
}

// A matrix out to `inputs` channels and a table of two points a side back to three.
inline Bytes wideTable(std::uint16_t inputs) {
    Bytes matrix;
    putTag(matrix, "matf");
    putNumber(matrix, 3, 2);
    putNumber(matrix, inputs, 2);
    for (int i = 0; i < 4 * inputs; ++i) putFloat(matrix, i < 3 * inputs ? 0.3F : 0.0F);
    Bytes table;
    putTag(table, "clut");
    putNumber(table, inputs, 2);
    putNumber(table, 3, 2);
    for (int i = 0; i < 16; ++i) table.push_back(i < inputs ? 2 : 0);
    for (std::uint32_t i = 0; i < 3U << inputs; ++i) putFloat(table, 0.5F);
    Bytes body;
    putTag(body, "mpet");
    putNumber(body, 3, 2);
    putNumber(body, 3, 2);
    putNumber(body, 2);
    putNumber(body, 32);
    putNumber(body, static_cast<std::uint32_t>(matrix.size()));
    putNumber(body, 32 + static_cast<std::uint32_t>(matrix.size()));
    putNumber(body, static_cast<std::uint32_t>(table.size()));
    body.insert(body.end(), matrix.begin(), matrix.end());
    body.insert(body.end(), table.begin(), table.end());
    return iccWith("D2B1", body);
}

inline Bytes saved(cmsHPROFILE profile) {
    cmsUInt32Number length = 0;
    cmsSaveProfileToMem(profile, nullptr, &length);
    Bytes bytes(length);
    cmsSaveProfileToMem(profile, bytes.data(), &length);
    cmsCloseProfile(profile);
    EXPECT_GT(bytes.size(), 128U);
    return bytes;
}

// An RGB profile whose only way to the connection space is a table under `tag`: a gamma of
// 1.8 and Adobe RGB's primaries, adapted to D50 (XYZ as lcms2 encodes it in a table).
inline Bytes tableOnly(cmsTagSignature tag,
                       cmsProfileClassSignature deviceClass = cmsSigDisplayClass) {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, deviceClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    cmsPipeline* table = cmsPipelineAlloc(nullptr, 3, 3);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    const double kEncoding = 32768.0 / 65535.0;
    double primaries[9] = {0.6097, 0.2053, 0.1492, 0.3111, 0.6257, 0.0632, 0.0195, 0.0609, 0.7446};
    for (double& value : primaries) value *= kEncoding;
    cmsPipelineInsertStage(table, cmsAT_END,
                           cmsStageAllocMatrix(nullptr, 3, 3, primaries, nullptr));
    // lcms2 writes a table of curves, a matrix and curves after it.
    cmsPipelineInsertStage(table, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    EXPECT_TRUE(cmsWriteTag(profile, tag, table));
    cmsPipelineFree(table);
    cmsFreeToneCurve(gamma);
    return saved(profile);
}

// Adobe RGB's profile grown to `size` bytes, its header saying so.
inline Bytes grownTo(std::size_t size) {
    Bytes bytes = ghostscript("a98.icc");
    bytes.resize(size, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(size >> (24 - 8 * i));
    return bytes;
}

}  // namespace zarn::testing
