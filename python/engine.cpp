// zarn._engine: zarn's library for Python, a thin layer over zarn.h. The shapes, types and
// palette names are checked here and told as ValueError or TypeError; the reduction runs
// with the interpreter's lock released, so that threads reduce side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzarn/zarn.h"

namespace py = pybind11;

namespace {

struct NamedPalette {
    const char* name;  // as zarn-convert's --palette names it
    zarn_palette palette;
};

constexpr NamedPalette kPalettes[] = {
    {"2", ZARN_PALETTE_2},
    {"5-grainy", ZARN_PALETTE_5_GRAINY},
    {"5-smooth", ZARN_PALETTE_5_SMOOTH},
    {"8", ZARN_PALETTE_8},
    {"27", ZARN_PALETTE_27},
    {"64", ZARN_PALETTE_64},
    {"bw", ZARN_PALETTE_BW},
};

zarn_palette paletteNamed(const py::object& name) {
    if (!py::isinstance<py::str>(name)) {
        throw py::type_error("a palette is named by a str, not " +
                             std::string(py::str(py::type::of(name).attr("__name__"))));
    }
    const std::string wanted = name.cast<std::string>();
    for (const NamedPalette& named : kPalettes) {
        if (wanted == named.name) return named.palette;
    }
    throw py::value_error("unknown palette '" + wanted +
                          "' (choose 2, 5-grainy, 5-smooth, 8, 27, 64 or bw)");
}

std::string shapeOf(const py::array& array) {
    std::string shape = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        if (axis != 0) shape += ", ";
        shape += std::to_string(array.shape(axis));
    }
    return shape + (array.ndim() == 1 ? ",)" : ")");
}

[[noreturn]] void fail(int code) {
    if (code == ZARN_E_NO_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string("zarn: ") + zarn_error_text(code));
}

// A view the library cannot take as it is, copied to packed rows by numpy itself, so that
// a copy too large for memory is the MemoryError numpy raises.
py::array packed(const py::array& array) {
    return py::module_::import("numpy").attr("ascontiguousarray")(array).cast<py::array>();
}

py::array reduce(const py::object& samples, const py::object& name, bool indices) {
    if (!py::isinstance<py::array>(samples)) {
        throw py::type_error("zarn.reduce takes a numpy array of uint8 samples, not " +
                             std::string(py::str(py::type::of(samples).attr("__name__"))));
    }
    auto array = samples.cast<py::array>();
    // Compared by value: an array that came by pickle has a dtype object of its own.
    if (!array.dtype().equal(py::dtype::of<std::uint8_t>())) {
        throw py::type_error("zarn.reduce takes uint8 samples, not " +
                             std::string(py::str(array.dtype())));
    }
    const zarn_palette palette = paletteNamed(name);
    const int bands = palette == ZARN_PALETTE_BW ? 1 : 3;
    // Grey comes as (height, width) or as one band of (height, width, 1).
    const bool shaped =
        array.ndim() == 3 ? array.shape(2) == bands : array.ndim() == 2 && bands == 1;
    if (!shaped) {
        throw py::value_error(
            "palette '" + name.cast<std::string>() + "' takes an array of shape " +
            (bands == 3 ? "(height, width, 3)" : "(height, width) or (height, width, 1)") +
            ", not " + shapeOf(array));
    }
    const py::ssize_t height = array.shape(0);
    const py::ssize_t width = array.shape(1);
    if (height < 1 || width < 1) throw py::value_error("the image is empty: " + shapeOf(array));
    // Told before any copy is made: a broadcast row too long would be copied whole first.
    if (height > INT_MAX || width > ZARN_MAX_ROW_SAMPLES / bands) {
        throw py::value_error("the image is too large: " + shapeOf(array) +
                              " (a row takes at most " +
                              std::to_string(ZARN_MAX_ROW_SAMPLES / bands) + " pixels)");
    }
    // The library takes rows whose samples lie side by side, a positive stride apart; any
    // other view (every other pixel, rows upside down, broadcast rows) is copied to that.
    const auto row = static_cast<py::ssize_t>(width * bands);
    const bool sideBySide =
        array.strides(1) == bands && (array.ndim() == 2 || bands == 1 || array.strides(2) == 1);
    if (!sideBySide || (height > 1 && array.strides(0) < row)) array = packed(array);
    const std::size_t stride =
        height > 1 ? static_cast<std::size_t>(array.strides(0)) : static_cast<std::size_t>(row);

    std::vector<py::ssize_t> shape(array.shape(), array.shape() + array.ndim());
    if (indices) shape.resize(2);
    py::array_t<std::uint8_t> out(shape);
    const auto* in = static_cast<const std::uint8_t*>(array.data());
    std::uint8_t* to = out.mutable_data();
    int code = ZARN_OK;
    {
        // `array` holds the samples' buffer alive meanwhile.
        const py::gil_scoped_release released;
        code = indices ? zarn_reduce_indices(in, stride, static_cast<int>(width),
                                             static_cast<int>(height), bands, palette, to,
                                             static_cast<std::size_t>(width))
                       : zarn_reduce(in, stride, static_cast<int>(width), static_cast<int>(height),
                                     bands, palette, to, static_cast<std::size_t>(row));
    }
    if (code != ZARN_OK) fail(code);
    return out;
}

// The indices of packed samples written over the samples themselves, packed in their turn
// into the array's first height * width bytes: the caller shrinks the array to those, so
// that a picture is held once, not as samples and as indices side by side.
void reduceToIndicesInPlace(py::array_t<std::uint8_t, py::array::c_style> samples,
                            const py::object& name) {
    const zarn_palette palette = paletteNamed(name);
    const int bands = palette == ZARN_PALETTE_BW ? 1 : 3;
    if (!samples.writeable() || samples.ndim() != (bands == 3 ? 3 : 2) ||
        (bands == 3 && samples.shape(2) != 3)) {
        throw py::value_error("packed, writable samples of the palette's shape are needed");
    }
    const py::ssize_t height = samples.shape(0);
    const py::ssize_t width = samples.shape(1);
    if (height < 1 || width < 1 || height > INT_MAX || width > ZARN_MAX_ROW_SAMPLES / bands) {
        throw py::value_error("the image is empty or too large: " + shapeOf(samples));
    }
    std::uint8_t* rows = samples.mutable_data();
    const auto row = static_cast<std::size_t>(width) * static_cast<std::size_t>(bands);
    int code = ZARN_OK;
    {
        const py::gil_scoped_release released;
        code = zarn_reduce_indices(rows, row, static_cast<int>(width), static_cast<int>(height),
                                   bands, palette, rows, row);
        // Row y's indices move from y * row to y * width, never onto a row not yet moved.
        for (py::ssize_t y = 1; code == ZARN_OK && y < height; ++y) {
            std::memmove(rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                         rows + static_cast<std::size_t>(y) * row, static_cast<std::size_t>(width));
        }
    }
    if (code != ZARN_OK) fail(code);
}

py::bytes paletteColours(const py::object& name) {
    std::uint8_t rgb[3 * ZARN_MAX_COLOURS];
    int count = 0;
    if (const int code = zarn_palette_colours(paletteNamed(name), rgb, &count)) fail(code);
    return py::bytes(reinterpret_cast<const char*>(rgb), static_cast<std::size_t>(3 * count));
}

}  // namespace

PYBIND11_MODULE(_engine, module) {
    module.doc() = "zarn's library: the reduction itself (use the package zarn)";
    module.def("reduce", &reduce, py::arg("samples"), py::arg("palette"), py::arg("indices"),
               "The samples reduced to the palette: a new array of their shape, or of (height, "
               "width) with each pixel's index into the palette.");
    // Never converted: a copy made to fit would take the indices, not the caller's array.
    module.def("reduce_to_indices_in_place", &reduceToIndicesInPlace,
               py::arg("samples").noconvert(), py::arg("palette"),
               "The indices written over the packed samples, into their first height * width "
               "bytes.");
    module.def("palette_colours", &paletteColours, py::arg("palette"),
               "The palette's colours as bytes: red, green and blue for each.");
    module.def("version", [] { return std::string(zarn_version()); });
}
