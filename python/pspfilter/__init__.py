"""Paint Shop Pro pictures for Python, over the pspdecode C library.

    import pspfilter
    doc = pspfilter.open("picture.psp")
    doc.width, doc.height, doc.layers[0].name
    rgba = doc.rgba()          # bytes, 4 per pixel, rows top first

The library is looked for where PSPDECODE_LIBRARY points, then by the
system's search (LD_LIBRARY_PATH, the linker cache), then in the usual
install places.  `import pspfilter.pillow` teaches Pillow to open PSP files.
"""

import ctypes
import os
import sys
import threading

__all__ = ["open", "Document", "Layer", "PspError", "library_version"]

_FORMAT_RGBA8 = 1
_FORMAT_RGB8 = 2
_FORMAT_NATIVE = 3


class _Error(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),
        ("offset", ctypes.c_uint64),
        ("block_id", ctypes.c_int32),
        ("needed", ctypes.c_uint64),
        ("limit", ctypes.c_uint64),
        ("what", ctypes.c_char * 96),
        ("message", ctypes.c_char * 256),
    ]


class _Limits(ctypes.Structure):
    _fields_ = [("max_pixels", ctypes.c_uint64), ("memory_budget", ctypes.c_uint64)]


class _Info(ctypes.Structure):
    _fields_ = [
        ("format_major", ctypes.c_uint32),
        ("format_minor", ctypes.c_uint32),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("bit_depth", ctypes.c_uint32),
        ("greyscale", ctypes.c_int),
        ("resolution", ctypes.c_double),
        ("resolution_unit", ctypes.c_int),
        ("pixels_per_inch", ctypes.c_uint32),
        ("compression", ctypes.c_int),
        ("layer_count", ctypes.c_uint32),
        ("source", ctypes.c_int),
        ("picture_width", ctypes.c_uint32),
        ("picture_height", ctypes.c_uint32),
        ("native_indexed", ctypes.c_int),
        ("palette_entries", ctypes.c_uint32),
        ("has_transparency", ctypes.c_int),
    ]


class _Layer(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * 257),
        ("kind", ctypes.c_int),
        ("blend_mode", ctypes.c_int),
        ("opacity", ctypes.c_uint),
        ("visible", ctypes.c_int),
        ("left", ctypes.c_int32),
        ("top", ctypes.c_int32),
        ("right", ctypes.c_int32),
        ("bottom", ctypes.c_int32),
        ("has_transparency", ctypes.c_int),
        ("has_mask", ctypes.c_int),
        ("mask_enabled", ctypes.c_int),
        ("group_level", ctypes.c_uint32),
        ("left_out", ctypes.c_int),
    ]


def _load():
    names = []
    if os.environ.get("PSPDECODE_LIBRARY"):
        names.append(os.environ["PSPDECODE_LIBRARY"])
    names.append("libpspdecode.so.0")
    for prefix in (sys.prefix, "/usr/local", "/usr"):
        for libdir in ("lib", "lib64", "lib/x86_64-linux-gnu", "lib/i386-linux-gnu", "lib/aarch64-linux-gnu"):
            names.append(os.path.join(prefix, libdir, "libpspdecode.so.0"))
    errors = []
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            errors.append(str(e))
    raise ImportError("pspfilter: the pspdecode library was not found (set PSPDECODE_LIBRARY or "
                      "LD_LIBRARY_PATH): " + errors[0])


_lib = _load()
_ctx_p = ctypes.c_void_p
_lib.pspdecode_api_version.restype = ctypes.c_uint
_lib.pspdecode_version.restype = ctypes.c_char_p
_lib.pspdecode_status_name.restype = ctypes.c_char_p
_lib.pspdecode_status_name.argtypes = [ctypes.c_int]
_lib.pspdecode_default_limits.argtypes = [ctypes.POINTER(_Limits)]
_lib.pspdecode_open_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(_Limits), ctypes.POINTER(_ctx_p),
                                     ctypes.POINTER(_Error)]
_lib.pspdecode_open_memory.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_Limits),
                                       ctypes.POINTER(_ctx_p), ctypes.POINTER(_Error)]
_lib.pspdecode_close.argtypes = [_ctx_p]
_lib.pspdecode_close.restype = None
_lib.pspdecode_get_info.argtypes = [_ctx_p, ctypes.POINTER(_Info)]
_lib.pspdecode_get_layer.argtypes = [_ctx_p, ctypes.c_uint32, ctypes.POINTER(_Layer)]
_lib.pspdecode_get_palette.argtypes = [_ctx_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
_lib.pspdecode_image_size.argtypes = [_ctx_p, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t)]
_lib.pspdecode_render.argtypes = [_ctx_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
for _name in ("pspdecode_blend_mode_name", "pspdecode_layer_kind_name", "pspdecode_left_out_name"):
    getattr(_lib, _name).restype = ctypes.c_char_p
    getattr(_lib, _name).argtypes = [ctypes.c_int]


def library_version():
    """The loaded library's version text, e.g. "0.2.0"."""
    return _lib.pspdecode_version().decode()


class PspError(Exception):
    """A file that cannot be shown.  `status` is the library's code, `cause`
    its name ("truncated", "damaged", ...), and the text says why."""

    def __init__(self, status, message, offset=0, block_id=-1, needed=0, limit=0):
        super().__init__(message)
        self.status = status
        self.cause = _lib.pspdecode_status_name(status).decode()
        self.offset = offset
        self.block_id = block_id
        self.needed = needed
        self.limit = limit


def _text(raw):
    return raw.decode("utf-8", errors="replace")


class Layer:
    """One layer as the file lists it."""

    def __init__(self, raw):
        self.name = _text(raw.name)
        self.kind = _lib.pspdecode_layer_kind_name(raw.kind).decode()
        self.blend_mode = _lib.pspdecode_blend_mode_name(raw.blend_mode).decode()
        self.opacity = raw.opacity
        self.visible = bool(raw.visible)
        self.rect = (raw.left, raw.top, raw.right, raw.bottom)
        self.has_transparency = bool(raw.has_transparency)
        self.has_mask = bool(raw.has_mask)
        self.mask_enabled = bool(raw.mask_enabled)
        self.group_level = raw.group_level
        self.shown = raw.left_out == 0
        self.left_out = None if self.shown else _lib.pspdecode_left_out_name(raw.left_out).decode()

    def as_dict(self):
        return dict(vars(self))

    def __repr__(self):
        return "Layer(%r, %s, %s, opacity %d%s)" % (self.name, self.kind, self.blend_mode, self.opacity,
                                                  "" if self.shown else ", left out: " + self.left_out)


class Document:
    """An opened PSP document: its attributes, layers and pixels."""

    def __init__(self, ctx):
        self._ctx = ctx
        info = _Info()
        _lib.pspdecode_get_info(ctx, ctypes.byref(info))
        self.format_version = (info.format_major, info.format_minor)
        self.canvas_size = (info.width, info.height)
        self.width = info.picture_width
        self.height = info.picture_height
        self.size = (self.width, self.height)
        self.bit_depth = info.bit_depth
        self.greyscale = bool(info.greyscale)
        self.resolution = info.resolution
        self.resolution_unit = {1: "inch", 2: "centimetre"}.get(info.resolution_unit)
        self.pixels_per_inch = info.pixels_per_inch
        self.compression = {0: "none", 1: "rle", 2: "lz77"}.get(info.compression, str(info.compression))
        self.from_stored_composite = info.source == 1
        self.indexed = bool(info.native_indexed)
        self.has_transparency = bool(info.has_transparency)
        self.layers = []
        for i in range(info.layer_count):
            raw = _Layer()
            _lib.pspdecode_get_layer(ctx, i, ctypes.byref(raw))
            self.layers.append(Layer(raw))
        self.palette = None
        if info.palette_entries:
            buffer = ctypes.create_string_buffer(3 * info.palette_entries)
            count = ctypes.c_uint32()
            _lib.pspdecode_get_palette(ctx, buffer, info.palette_entries, ctypes.byref(count))
            self.palette = buffer.raw

    def _render(self, fmt):
        if self._ctx is None:
            raise ValueError("the document is closed")
        size = ctypes.c_size_t()
        _lib.pspdecode_image_size(self._ctx, fmt, ctypes.byref(size))
        buffer = ctypes.create_string_buffer(size.value)
        status = _lib.pspdecode_render(self._ctx, fmt, buffer, size.value)
        if status != 0:
            raise PspError(status, "rendering failed: " + _lib.pspdecode_status_name(status).decode())
        return buffer.raw

    def rgba(self):
        """Red, green, blue, alpha (straight), the composite before flattening."""
        return self._render(_FORMAT_RGBA8)

    def rgb(self):
        """Red, green, blue: the viewer filter's picture, over white."""
        return self._render(_FORMAT_RGB8)

    def native(self):
        """Palette and grey documents: one index (grey level) per pixel; others: as rgb()."""
        return self._render(_FORMAT_NATIVE)

    def close(self):
        if self._ctx is not None:
            _lib.pspdecode_close(self._ctx)
            self._ctx = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()


def _opened(status, ctx, error):
    if status != 0:
        raise PspError(status, _text(error.message), error.offset, error.block_id, error.needed, error.limit)
    return Document(ctx)


def _limits(max_pixels, memory_budget):
    limits = _Limits()
    _lib.pspdecode_default_limits(ctypes.byref(limits))
    if max_pixels is not None:
        limits.max_pixels = max_pixels
    if memory_budget is not None:
        limits.memory_budget = memory_budget
    return limits


# The library opens one document at a time (its memory budget is process-wide).
_open_lock = threading.Lock()


def open(source, max_pixels=None, memory_budget=None):
    """Opens a PSP document from a path, bytes, or a binary file object.
    Raises PspError with the cause when the file cannot be shown."""
    ctx = _ctx_p()
    error = _Error()
    limits = _limits(max_pixels, memory_budget)
    if isinstance(source, (bytes, bytearray, memoryview)):
        data = bytes(source)
    elif hasattr(source, "read"):
        data = source.read()
    else:
        data = None
    with _open_lock:
        if data is not None:
            status = _lib.pspdecode_open_memory(data, len(data), ctypes.byref(limits), ctypes.byref(ctx),
                                                ctypes.byref(error))
        else:
            status = _lib.pspdecode_open_file(os.fsencode(source), ctypes.byref(limits), ctypes.byref(ctx),
                                              ctypes.byref(error))
    return _opened(status, ctx, error)
