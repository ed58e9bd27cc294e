// zarn._engine: zarn's library for Python, a thin layer over zarn.h. The shapes, types and
// palette names are checked here and told as ValueError or TypeError; the reduction runs
// with the interpreter's lock released, so that threads reduce side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzarn/IndexFeed.h"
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

// A buffer of another object's, held (and that object with it) until let go.
class HeldBuffer {
  public:
    HeldBuffer(const py::object& owner, int flags) {
        if (PyObject_GetBuffer(owner.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    // Let go with the interpreter's lock held.
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    const Py_buffer& operator*() const { return view_; }

  private:
    Py_buffer view_;
};

// A picture's indices, made of its samples as they come a piece at a time, into an array
// of the caller's (numpy's memory, which the system may give in large pages).
class Feed {
  public:
    Feed(const py::object& indices, const py::object& name)
        : out_(indices, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS | PyBUF_FORMAT),
          feed_(made(*out_, paletteNamed(name))) {}

    // Bytes-like pieces: bytes, bytearray, a packed numpy array of bytes.
    void take(const py::object& piece) {
        const HeldBuffer samples(piece, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT);
        if ((*samples).itemsize != 1) {
            throw py::type_error("the samples come as bytes, not items of " +
                                 std::to_string((*samples).itemsize) + " bytes");
        }
        const py::gil_scoped_release released;
        // One piece at a time, whichever thread brings it.
        const std::lock_guard<std::mutex> turn(busy_);
        feed_->feed(static_cast<const std::uint8_t*>((*samples).buf),
                    static_cast<std::size_t>((*samples).len));
    }

    std::uint64_t remaining() const {
        const std::lock_guard<std::mutex> turn(busy_);
        return feed_->remaining();
    }

  private:
    static std::unique_ptr<zarn::IndexFeed> made(const Py_buffer& out, zarn_palette palette) {
        if (out.ndim != 2 || out.itemsize != 1) {
            throw py::value_error(
                "the indices go to a packed, writable array of shape "
                "(height, width) and a type of one byte");
        }
        const int bands = palette == ZARN_PALETTE_BW ? 1 : 3;
        return std::make_unique<zarn::IndexFeed>(fitted(out.shape[1]), fitted(out.shape[0]), bands,
                                                 palette, static_cast<std::uint8_t*>(out.buf));
    }
    // A size past an int is told as the library tells a row too long; 0 is the library's
    // to refuse.
    static int fitted(py::ssize_t size) {
        if (size > INT_MAX) throw py::value_error(zarn_error_text(ZARN_E_TOO_LARGE));
        return static_cast<int>(size);
    }

    HeldBuffer out_;
    std::unique_ptr<zarn::IndexFeed> feed_;
    mutable std::mutex busy_;
};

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
    py::class_<Feed>(module, "IndexFeed",
                     "Each pixel's index into the palette, written into an array of shape "
                     "(height, width) as the samples come a piece at a time: rows of width * "
                     "bands bytes, one straight after the other.")
        .def(py::init<const py::object&, const py::object&>(), py::arg("indices"),
             py::arg("palette"))
        .def("feed", &Feed::take, py::arg("samples"),
             "Takes the next bytes of samples, in a piece of any size; the interpreter's lock "
             "is released while they are reduced.")
        .def_property_readonly("remaining", &Feed::remaining,
                               "The bytes of samples still to come; 0 once the indices are "
                               "whole.");
    module.def("palette_colours", &paletteColours, py::arg("palette"),
               "The palette's colours as bytes: red, green and blue for each.");
    module.def("version", [] { return std::string(zarn_version()); });
}
