"""A Pillow image made into the samples zarn-convert reduces for the same file: turned
upright by its Exif orientation, its embedded colour profile applied to sRGB, 16-bit
samples scaled and wider ones clipped, transparency flattened onto white, and made grey
for "bw" by the formula of the libvips zarn-convert uses.

Pillow decodes JPEG and PNG with the libraries zarn-convert decodes them with, so an
untagged 8-bit JPEG or PNG gives the very same samples; where Pillow hands over less than
the file holds (the low bytes of 16-bit colour), or converts another way (CMYK without a
profile, which libvips converts with a CMYK profile of its own), the samples stay within
a level or so of zarn-convert's.

The samples come as pieces of whole rows, in order, each made from a piece that Pillow's
raw encoder packs, so that they are never held whole beside the picture.
"""
import io
import struct

import numpy

# What transparency is flattened onto, as zarn-convert does by default.
_BACKGROUND = 255
# Rows prepared at a time where numpy works on them, so that the arrays it makes on the
# way stay small whatever the picture's size.
_STRIP_ROWS = 256
# The bytes Pillow's raw encoder packs at a time: whole rows of about this many (at least
# one row). The reduction works a millisecond or more on each with the interpreter's lock
# released, and Python's part per piece is about a hundredth of that; the piece is all the
# memory reduce_image holds beyond the picture and its result, and kept this small it is
# less than what Pillow's own quantize holds beyond them (its colour cache).
_PIECE_BYTES = 1 << 18
# What the raw encoder packs a picture of each mode into, as numpy takes it: the type of a
# sample and the samples to a pixel.
_RAW = {"RGB": ("u1", 3), "RGBA": ("u1", 4), "CMYK": ("u1", 4), "L": ("u1", 1),
        "LA": ("u1", 2), "I;16": ("<u2", 1), "I;16L": ("<u2", 1), "I;16B": (">u2", 1),
        "I": ("=i4", 1), "F": ("=f4", 1)}

# Exif orientation to Pillow's transposition that turns the picture upright.
_UPRIGHT = {2: "FLIP_LEFT_RIGHT", 3: "ROTATE_180", 4: "FLIP_TOP_BOTTOM", 5: "TRANSPOSE",
            6: "ROTATE_270", 7: "TRANSVERSE", 8: "ROTATE_90"}


def _s15(value):
    return struct.pack(">i", round(value * 65536))


def _srgb_profile():
    """The sRGB profile zarn-convert converts to (libvips's): sRGB's curve, and its
    primaries adapted to the D50 white, given as s15.16 numbers; as ICC bytes."""
    def xyz(x, y, z):
        return b"XYZ \0\0\0\0" + b"".join(struct.pack(">i", v) for v in (x, y, z))
    curve = (b"para\0\0\0\0" + struct.pack(">HH", 3, 0) +
             b"".join(_s15(p) for p in (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)))
    tags = [(b"wtpt", xyz(62269, 65536, 71320)), (b"rXYZ", xyz(28564, 14574, 912)),
            (b"gXYZ", xyz(25253, 46992, 6366)), (b"bXYZ", xyz(9373, 3971, 46782)),
            (b"rTRC", curve), (b"gTRC", curve), (b"bTRC", curve)]
    offset = 128 + 4 + 12 * len(tags)
    table, data = b"", b""
    for signature, body in tags:
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body + b"\0" * (-len(body) % 4)
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"\0" * 4 + bytes([2, 0x10, 0, 0]) + b"mntrRGB XYZ " +
              b"\0" * 12 + b"acsp" + b"\0" * 24 + b"\0" * 4 +
              _s15(0.9642) + _s15(1.0) + _s15(0.8249) + b"\0" * 48)
    return header + struct.pack(">I", len(tags)) + table + data


def _srgb_levels():
    """The linear light of each 8-bit and 16-bit sRGB level, and the 8-bit sRGB level of
    each of 257 steps of linear light, as libvips tabulates them."""
    def linear(count):
        v = numpy.arange(count, dtype=numpy.float64) / (count - 1)
        return numpy.where(v <= 0.04045, v / 12.92,
                           ((v + 0.055) / 1.055) ** 2.4).astype(numpy.float32)
    y = numpy.arange(257, dtype=numpy.float64) / 255
    encoded = numpy.where(y <= 0.0031308, 12.92 * y, 1.055 * y ** (1 / 2.4) - 0.055)
    return linear(256), linear(65536), numpy.rint(encoded * 255).astype(numpy.float32)


_LINEAR_8, _LINEAR_16, _ENCODED = None, None, None


def _grey_of_linear(red, green, blue):
    """libvips's grey of linear light: a luminance, encoded again by interpolating in its
    table of 257 steps, rounded."""
    luminance = (numpy.float32(0.2) * red + numpy.float32(0.7) * green +
                 numpy.float32(0.1) * blue).astype(numpy.float32)
    at = numpy.clip(luminance * numpy.float32(255), 0, 255).astype(numpy.float32)
    step = at.astype(numpy.intp)
    low = _ENCODED[step]
    level = low + (_ENCODED[numpy.minimum(step + 1, 256)] - low) * (at - step)
    return numpy.rint(level).astype(numpy.uint8)


def _tables():
    global _LINEAR_8, _LINEAR_16, _ENCODED
    if _ENCODED is None:
        _LINEAR_8, _LINEAR_16, _ENCODED = _srgb_levels()


def _grey_of_rgb(rgb):
    _tables()
    out = numpy.empty(rgb.shape[:2], numpy.uint8)
    for top in range(0, rgb.shape[0], _STRIP_ROWS):
        strip = _LINEAR_8[rgb[top:top + _STRIP_ROWS]]
        out[top:top + _STRIP_ROWS] = _grey_of_linear(strip[..., 0], strip[..., 1], strip[..., 2])
    return out


def _grey_of_16(grey):
    """16-bit grey to 8 bits as libvips takes it: through linear light."""
    _tables()
    out = numpy.empty(grey.shape, numpy.uint8)
    for top in range(0, grey.shape[0], _STRIP_ROWS):
        strip = _LINEAR_16[grey[top:top + _STRIP_ROWS]]
        out[top:top + _STRIP_ROWS] = _grey_of_linear(strip, strip, strip)
    return out


def _rows(image):
    """The picture's samples as numpy arrays of whole rows, in order, over the bytes
    Pillow's raw encoder packs a piece at a time: of shape (rows, width, samples a pixel),
    or (rows, width) for one. numpy.asarray would pack the whole picture at once (through
    tobytes, which holds it twice over)."""
    from PIL import Image

    image.load()
    sample, bands = _RAW.get(image.mode, (None, 0))
    encoder = None
    if sample is not None:
        try:
            encoder = Image._getencoder(image.mode, "raw", (image.mode, 0, 1))
            encoder.setimage(image.im)
        except (AttributeError, OSError, TypeError, ValueError):
            encoder = None  # Pillow without it: numpy's copy then
    if encoder is None:
        whole = numpy.asarray(image)
        for top in range(0, image.height, _STRIP_ROWS):
            yield whole[top:top + _STRIP_ROWS]
        return
    shape = (image.width,) + ((bands,) if bands > 1 else ())
    row = image.width * bands * numpy.dtype(sample).itemsize
    size = max(1, _PIECE_BYTES // row) * row
    rows = 0
    while True:
        _, status, piece = encoder.encode(size)
        if status < 0:
            raise OSError(f"Pillow's raw encoder stopped: {status}")
        strip = numpy.frombuffer(piece, sample).reshape((-1,) + shape)
        del piece  # the strip holds it
        rows += len(strip)
        yield strip
        # Held no longer, here or by the caller, once its turn is over: the next piece is
        # packed with none held.
        del strip
        if status:
            break
    if rows != image.height:
        raise OSError(f"Pillow's raw encoder gave {rows} of {image.height} rows")


def _flattened(levels, alpha):
    """(level * alpha + background * (255 - alpha)) / 255 in whole numbers."""
    a = alpha.astype(numpy.uint32)
    if levels.ndim == 3:
        a = a[..., numpy.newaxis]
    return ((levels * a + _BACKGROUND * (255 - a)) // 255).astype(numpy.uint8)


def _is_sixteen_bit(image):
    """Whether a picture of Pillow's 32-bit mode "I" holds 16-bit samples: PNG and
    netpbm have no wider ones."""
    return image.format in ("PNG", "PPM")


def upright(image):
    """The image turned as its Exif orientation says, as zarn-convert turns it; the same
    image when it is upright already."""
    try:
        orientation = image.getexif().get(0x0112, 1)
    except Exception:  # an Exif block Pillow cannot read is no orientation at all
        return image
    if orientation not in _UPRIGHT:
        return image
    from PIL import Image
    return image.transpose(getattr(Image.Transpose, _UPRIGHT[orientation]))


class _Lcms:
    """lcms2 itself, the library zarn-convert converts profiles with, called as zarn-convert
    calls it: libvips's sRGB built in memory from its exact numbers (an ICC file holds
    them only to 16 bits of fraction, which moves a level here and there), lcms2's
    relative colorimetric intent, 8-bit samples."""

    _RGB, _GREY, _CMYK = 0x52474220, 0x47524159, 0x434D594B  # 'RGB ', 'GRAY', 'CMYK'
    FORMATS = {"RGB": (4 << 16) | (3 << 3) | 1, "L": (3 << 16) | (1 << 3) | 1,
               "CMYK": (6 << 16) | (4 << 3) | 1}
    SPACES = {"RGB": _RGB, "L": _GREY, "CMYK": _CMYK}

    def __init__(self, library):
        import ctypes

        self.ctypes = ctypes
        self.lib = library
        pointer, double, u32 = ctypes.c_void_p, ctypes.c_double, ctypes.c_uint32
        for name, result, arguments in (
                ("cmsOpenProfileFromMem", pointer, [ctypes.c_char_p, u32]),
                ("cmsCreateProfilePlaceholder", pointer, [pointer]),
                ("cmsSetProfileVersion", None, [pointer, double]),
                ("cmsSetDeviceClass", None, [pointer, u32]),
                ("cmsSetColorSpace", None, [pointer, u32]),
                ("cmsSetPCS", None, [pointer, u32]),
                ("cmsWriteTag", ctypes.c_int, [pointer, u32, pointer]),
                ("cmsBuildParametricToneCurve", pointer,
                 [pointer, ctypes.c_int, ctypes.POINTER(double)]),
                ("cmsFreeToneCurve", None, [pointer]),
                ("cmsGetColorSpace", u32, [pointer]),
                ("cmsCloseProfile", ctypes.c_int, [pointer]),
                ("cmsCreateTransform", pointer, [pointer, u32, pointer, u32, u32, u32]),
                ("cmsDeleteTransform", None, [pointer]),
                ("cmsDoTransform", None, [pointer, pointer, pointer, u32])):
            function = getattr(library, name)
            function.restype, function.argtypes = result, arguments

    def _srgb(self):
        ctypes, lib = self.ctypes, self.lib
        profile = lib.cmsCreateProfilePlaceholder(None)
        lib.cmsSetProfileVersion(profile, 2.1)
        lib.cmsSetDeviceClass(profile, 0x6D6E7472)  # 'mntr'
        lib.cmsSetColorSpace(profile, self._RGB)
        lib.cmsSetPCS(profile, 0x58595A20)  # 'XYZ '
        xyz = ctypes.c_double * 3
        for tag, value in ((0x77747074, (62269, 65536, 71320)), (0x7258595A, (28564, 14574, 912)),
                           (0x6758595A, (25253, 46992, 6366)), (0x6258595A, (9373, 3971, 46782))):
            lib.cmsWriteTag(profile, tag, ctypes.cast(xyz(*(v / 65536 for v in value)),
                                                      ctypes.c_void_p))
        parameters = (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
        curve = lib.cmsBuildParametricToneCurve(None, 4, parameters)
        for tag in (0x72545243, 0x67545243, 0x62545243):  # rTRC, gTRC, bTRC
            lib.cmsWriteTag(profile, tag, curve)
        lib.cmsFreeToneCurve(curve)
        return profile

    def transform(self, profile, mode):
        """A function converting uint8 rows of `mode` to RGB, or None for a profile lcms2
        cannot read or of another colour space."""
        lib = self.lib
        source = lib.cmsOpenProfileFromMem(profile, len(profile))
        if not source:
            return None
        srgb = self._srgb()
        try:
            if lib.cmsGetColorSpace(source) != self.SPACES[mode]:
                return None
            handle = lib.cmsCreateTransform(source, self.FORMATS[mode], srgb,
                                            self.FORMATS["RGB"], 1, 0x40)  # 0x40: no cache
        finally:
            lib.cmsCloseProfile(source)
            lib.cmsCloseProfile(srgb)
        if not handle:
            return None

        def convert(levels):
            levels = numpy.ascontiguousarray(levels)
            out = numpy.empty(levels.shape[:2] + (3,), numpy.uint8)
            for top in range(0, levels.shape[0], _STRIP_ROWS):
                rows = levels[top:top + _STRIP_ROWS]
                lib.cmsDoTransform(handle, rows.ctypes.data,
                                   out[top:top + _STRIP_ROWS].ctypes.data,
                                   rows.shape[0] * rows.shape[1])
            return out
        convert.release = lambda: lib.cmsDeleteTransform(handle)
        return convert


def _lcms():
    """lcms2 through ctypes, or None where Python cannot load it (Pillow's ImageCms does
    the work then, a level off at places)."""
    import ctypes
    import ctypes.util

    try:
        return _Lcms(ctypes.CDLL(ctypes.util.find_library("lcms2") or "liblcms2.so.2"))
    except (OSError, AttributeError):
        return None


def _imagecms_conversion(profile, mode):
    """The same conversion through Pillow's ImageCms, with the sRGB profile as ICC bytes."""
    from PIL import Image, ImageCms

    space = {"L": "GRAY", "RGB": "RGB ", "CMYK": "CMYK"}[mode]
    try:
        source = ImageCms.ImageCmsProfile(io.BytesIO(profile))
        if source.profile.xcolor_space != space:
            return None
        transform = ImageCms.buildTransform(source, ImageCms.ImageCmsProfile(
            io.BytesIO(_srgb_profile())), mode, "RGB", 1)
    except (ImageCms.PyCMSError, OSError, ValueError, TypeError):
        return None

    def convert(levels):
        image = Image.fromarray(numpy.ascontiguousarray(levels), mode)
        return numpy.asarray(ImageCms.applyTransform(image, transform))
    convert.release = lambda: None
    return convert


def _profile_conversion(profile, mode, use_lcms=True):
    """The conversion of the picture's uint8 levels of `mode` ("L", "RGB" or "CMYK") to
    zarn-convert's sRGB by its embedded profile; None where zarn-convert converts nothing:
    a profile of another colour space, or one that cannot be read, or one that leaves
    every level within one of where it was (sRGB itself, near enough)."""
    lcms = _lcms() if use_lcms else None
    convert = (lcms.transform(profile, mode) if lcms is not None
               else _imagecms_conversion(profile, mode))
    if convert is None or mode == "CMYK":
        return convert
    levels = numpy.arange(256, dtype=numpy.uint8)
    if mode == "L":
        probe = levels[numpy.newaxis, :]
        expected = numpy.repeat(probe[..., numpy.newaxis], 3, axis=-1)
    else:
        grid = numpy.arange(0, 256, 17, dtype=numpy.uint8)
        cube = numpy.stack(numpy.meshgrid(grid, grid, grid, indexing="ij"), -1).reshape(-1, 3)
        probe = numpy.concatenate([numpy.repeat(levels[:, numpy.newaxis], 3, axis=1), cube])
        probe = probe[numpy.newaxis]
        expected = probe
    if numpy.abs(convert(probe).astype(int) - expected).max() <= 1:
        convert.release()
        return None
    return convert


def pieces(image, grey):
    """The picture as zarn-convert reduces it, in pieces of whole rows, in order: packed
    numpy uint8 arrays of shape (rows, width, 3), or (rows, width) for grey (the "bw"
    palette). The caller lets each go before it asks for the next."""
    mode = image.mode
    alpha_band = None   # the samples' band that is alpha
    transparent = None  # the one 16-bit grey level that is transparent
    # Transparency: an alpha band, or one colour (or palette entries) made transparent.
    if mode in ("RGBA", "LA", "PA", "RGBa", "La") or "transparency" in image.info:
        if mode == "I" and _is_sixteen_bit(image):
            transparent = image.info["transparency"]
        else:
            target = "LA" if mode in ("L", "1", "LA", "La") else "RGBA"
            # A picture of that mode already is taken as it is: Pillow would only copy it.
            image = image if mode == target else image.convert(target)
            mode = image.mode
            alpha_band = 1 if mode == "LA" else 3
    if mode in ("1", "P", "PA", "RGBX", "RGBa", "La", "YCbCr", "LAB", "HSV"):
        image = image.convert("L" if mode in ("1", "La") else "RGB")
        mode = image.mode

    profile = image.info.get("icc_profile")
    convert = None
    if profile and mode in ("L", "LA", "RGB", "RGBA", "CMYK"):
        convert = _profile_conversion(profile, {"LA": "L", "RGBA": "RGB"}.get(mode, mode))
    taken = mode in ("RGB", "RGBA", "L", "LA", "I", "F") or mode.startswith("I;16")
    if convert is None and not taken:
        image = image.convert("RGB")  # CMYK without a profile: Pillow's own conversion
        mode = image.mode
    sixteen = mode.startswith("I;16") or (mode == "I" and _is_sixteen_bit(image))
    is_grey = convert is None and mode not in ("RGB", "RGBA")
    try:
        for strip in _rows(image):
            alpha = None
            if alpha_band is not None:
                alpha = strip[..., alpha_band]
                strip = strip[..., 0] if alpha_band == 1 else strip[..., :alpha_band]
            if convert is not None:
                levels = convert(strip)
            elif sixteen:
                if transparent is not None:
                    alpha = numpy.where(strip == transparent, 0, 255).astype(numpy.uint8)
                levels = _grey_of_16(strip.astype(numpy.uint16, copy=False))
            elif mode in ("I", "F"):
                # Wider samples are clipped to 0..255, fractions dropped, as zarn-convert
                # takes them.
                wide = numpy.nan_to_num(strip, nan=0.0)
                levels = numpy.clip(wide, 0, 255).astype(numpy.uint8)
            else:
                levels = strip
            del strip
            if alpha is not None:
                levels = _flattened(levels, alpha)
            if grey and not is_grey:
                levels = _grey_of_rgb(levels)
            elif not grey and is_grey:
                levels = numpy.repeat(levels[..., numpy.newaxis], 3, axis=-1)
            yield numpy.ascontiguousarray(levels)
            del levels, alpha
    finally:
        if convert is not None:
            convert.release()
