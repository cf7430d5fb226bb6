/* pspdecode: Paint Shop Pro pictures for programs.
 *
 * A small C99 interface over the same reader and compositor as the viewer
 * filter, so that it gives the same pixels: the composite with its
 * transparency (RGBA, straight alpha), the filter's own picture flattened
 * over white (RGB), or a palette or grey document in its own form; the
 * document's attributes and layer list; and, when a file cannot be shown, a
 * status code with a message naming the cause.
 *
 *     pspdecode_ctx *ctx;
 *     pspdecode_error err;
 *     if (pspdecode_open_file("picture.psp", NULL, &ctx, &err) != PSPDECODE_OK) {
 *         fprintf(stderr, "%s\n", err.message);
 *         return 1;
 *     }
 *     pspdecode_info info;
 *     pspdecode_get_info(ctx, &info);
 *     size_t size;
 *     pspdecode_image_size(ctx, PSPDECODE_FORMAT_RGBA8, &size);
 *     unsigned char *rgba = malloc(size);
 *     pspdecode_render(ctx, PSPDECODE_FORMAT_RGBA8, rgba, size);
 *     ...
 *     pspdecode_close(ctx);
 *
 * Every routine gives a pspdecode_status.  Opening reads and composites the
 * whole document, within the limits given; rendering then converts the
 * composite the context holds into the format asked for.
 *
 * Threads: open one document at a time, since the memory budget and the
 * pseudo-random noise of the Dissolve mode are process-wide; contexts that
 * are open may be rendered from different threads at once, each context by
 * one thread at a time.
 */
#ifndef PSPDECODE_H
#define PSPDECODE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(PSPDECODE_SHARED)
#  ifdef PSPDECODE_BUILDING
#    define PSPDECODE_API __declspec(dllexport)
#  else
#    define PSPDECODE_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define PSPDECODE_API __attribute__((visibility("default")))
#else
#  define PSPDECODE_API
#endif

/* Raised whenever a routine or a record changes; pspdecode_api_version()
 * tells which one the loaded library has. */
#define PSPDECODE_API_VERSION 1

enum pspdecode_status {
    PSPDECODE_OK = 0,
    PSPDECODE_ERROR_NOT_PSP = 1,      /* not a PSP file */
    PSPDECODE_ERROR_TRUNCATED = 2,    /* the file ends early: error.offset */
    PSPDECODE_ERROR_DAMAGED = 3,      /* a block breaks the format's rules: error.block_id */
    PSPDECODE_ERROR_UNSUPPORTED = 4,  /* a feature that cannot be shown: error.what */
    PSPDECODE_ERROR_TOO_LARGE = 5,    /* needs more than a limit: error.needed, error.limit */
    PSPDECODE_ERROR_NO_MEMORY = 6,    /* an allocation within the limits failed */
    PSPDECODE_ERROR_IO = 7,           /* the file cannot be opened, or a read or seek failed */
    PSPDECODE_ERROR_ARGUMENT = 8,     /* a null pointer, an unknown format, a buffer too small */
    PSPDECODE_ERROR_STOPPED = 9       /* the row callback asked to stop */
};

typedef struct pspdecode_ctx pspdecode_ctx;

/* Why an open or a render failed. */
typedef struct pspdecode_error {
    int status;           /* a pspdecode_status */
    uint64_t offset;      /* truncated: where more bytes were wanted; damaged: where the block lies (0 unknown) */
    int32_t block_id;     /* the block concerned, -1 for none */
    uint64_t needed;      /* too large: what the document needs (pixels or bytes; 0 unknown) */
    uint64_t limit;       /* too large: the limit it passes */
    char what[96];        /* the block, feature or field concerned */
    char message[256];    /* one sentence for a person */
} pspdecode_error;

/* Limits on what a document may need.  0 lifts a limit. */
typedef struct pspdecode_limits {
    uint64_t max_pixels;     /* canvas width x height */
    uint64_t memory_budget;  /* bytes of working memory while the document is read and composited */
} pspdecode_limits;

/* A source read through the program's own routines.  `read` delivers up to
 * `count` bytes at the current position and stores how many in *got (fewer
 * only at the end); `seek` moves to an absolute position.  Both give 0 on
 * success.  `size` is the source's length in bytes. */
typedef struct pspdecode_io {
    int (*read)(void *user, void *buffer, size_t count, size_t *got);
    int (*seek)(void *user, uint64_t position);
    uint64_t size;
} pspdecode_io;

enum pspdecode_compression {
    PSPDECODE_COMPRESSION_NONE = 0,
    PSPDECODE_COMPRESSION_RLE = 1,
    PSPDECODE_COMPRESSION_LZ77 = 2
};

enum pspdecode_resolution_unit {
    PSPDECODE_UNIT_NONE = 0,
    PSPDECODE_UNIT_INCH = 1,
    PSPDECODE_UNIT_CENTIMETRE = 2
};

/* Where the picture comes from. */
enum pspdecode_source {
    PSPDECODE_SOURCE_LAYERS = 0,            /* composited from the layers */
    PSPDECODE_SOURCE_STORED_COMPOSITE = 1   /* the file's own flattened picture */
};

/* Pixel formats; rows run top first, packed without padding. */
enum pspdecode_format {
    PSPDECODE_FORMAT_RGBA8 = 1,  /* red, green, blue, alpha; straight alpha, before flattening */
    PSPDECODE_FORMAT_RGB8 = 2,   /* red, green, blue: exactly the viewer filter's picture */
    PSPDECODE_FORMAT_NATIVE = 3  /* palette and grey documents: one index per pixel into the
                                    palette (grey levels for 8-bit grey); 24-bit ones: as RGB8 */
};

typedef struct pspdecode_info {
    uint32_t format_major;       /* format version of the file, e.g. 3.0, 5.0, 8.0 */
    uint32_t format_minor;
    uint32_t width;              /* the canvas */
    uint32_t height;
    uint32_t bit_depth;          /* 1, 4, 8 or 24 */
    int greyscale;               /* 1 for a grey document */
    double resolution;           /* as stored, in resolution_unit */
    int resolution_unit;         /* a pspdecode_resolution_unit */
    uint32_t pixels_per_inch;    /* the resolution as the filter reports it (72 without a unit) */
    int compression;             /* a pspdecode_compression */
    uint32_t layer_count;        /* layers as the file lists them, groups and masks included */
    int source;                  /* a pspdecode_source */
    uint32_t picture_width;      /* the picture rendered: the canvas, or a lone layer's own size */
    uint32_t picture_height;
    int native_indexed;          /* 1 when PSPDECODE_FORMAT_NATIVE gives palette indices */
    uint32_t palette_entries;    /* entries pspdecode_get_palette gives (0 for 24-bit) */
    int has_transparency;        /* 1 when some pixel of the RGBA picture is not opaque */
} pspdecode_info;

enum pspdecode_layer_kind {
    PSPDECODE_LAYER_UNDEFINED = 0,
    PSPDECODE_LAYER_RASTER = 1,
    PSPDECODE_LAYER_FLOATING_SELECTION = 2,
    PSPDECODE_LAYER_VECTOR = 3,
    PSPDECODE_LAYER_ADJUSTMENT = 4,
    PSPDECODE_LAYER_GROUP = 5,
    PSPDECODE_LAYER_MASK = 6,
    PSPDECODE_LAYER_ART_MEDIA = 7
};

/* Why a layer adds nothing to the picture. */
enum pspdecode_left_out {
    PSPDECODE_SHOWN = 0,
    PSPDECODE_LEFT_OUT_HIDDEN = 1,            /* the layer is switched off */
    PSPDECODE_LEFT_OUT_IN_HIDDEN_GROUP = 2,   /* a group around it is switched off */
    PSPDECODE_LEFT_OUT_EMPTY = 3,             /* it holds no pixels */
    PSPDECODE_LEFT_OUT_KIND = 4,              /* its kind (vector, adjustment, ...) is not drawn */
    PSPDECODE_LEFT_OUT_STORED_COMPOSITE = 5,  /* the stored composite stands for all layers */
    PSPDECODE_LEFT_OUT_NOTHING_TO_MASK = 6,   /* a mask layer with nothing below it, or switched off */
    PSPDECODE_LEFT_OUT_OFF_CANVAS = 7         /* it lies wholly outside the canvas */
};

typedef struct pspdecode_layer {
    char name[257];          /* NUL-terminated; the bytes the file stores */
    int kind;                /* a pspdecode_layer_kind (other values as stored) */
    int blend_mode;          /* the stored mode code; pspdecode_blend_mode_name names it */
    unsigned opacity;        /* 0 .. 255 */
    int visible;
    int32_t left, top, right, bottom;  /* the layer's rectangle on the canvas */
    int has_transparency;    /* a transparency channel */
    int has_mask;            /* a user mask */
    int mask_enabled;
    uint32_t group_level;    /* 0 at the top, 1 inside one group, ... */
    int left_out;            /* a pspdecode_left_out */
} pspdecode_layer;

/* Rows handed over band by band: `count` rows from row `first` (top = 0),
 * `stride` bytes apart.  Valid only during the call; give non-zero to stop. */
typedef int (*pspdecode_rows_fn)(void *user, uint32_t first, uint32_t count, const uint8_t *rows, size_t stride);

PSPDECODE_API unsigned pspdecode_api_version(void);
PSPDECODE_API const char *pspdecode_version(void);  /* "0.2.0" */
/* The processor level of the pixel routines in use: "plain", "sse2",
 * "ssse3", "avx2" or "avx512"; the environment variable PSPFILTER_CPU caps it. */
PSPDECODE_API const char *pspdecode_cpu_level(void);
/* A short fixed text for a status, e.g. "truncated". */
PSPDECODE_API const char *pspdecode_status_name(int status);

/* The limits a context gets without any: the filter's own. */
PSPDECODE_API void pspdecode_default_limits(pspdecode_limits *limits);

/* Open and read a document.  `limits` may be null (the defaults), `error`
 * may be null.  On failure *ctx is null and `error` says why. */
PSPDECODE_API int pspdecode_open_file(const char *path, const pspdecode_limits *limits, pspdecode_ctx **ctx,
                                      pspdecode_error *error);
/* The bytes are read during the call only. */
PSPDECODE_API int pspdecode_open_memory(const void *data, size_t size, const pspdecode_limits *limits,
                                        pspdecode_ctx **ctx, pspdecode_error *error);
/* `io` and `user` are used during the call only. */
PSPDECODE_API int pspdecode_open_io(const pspdecode_io *io, void *user, const pspdecode_limits *limits,
                                    pspdecode_ctx **ctx, pspdecode_error *error);
/* Releases everything of the context; null is ignored. */
PSPDECODE_API void pspdecode_close(pspdecode_ctx *ctx);

PSPDECODE_API int pspdecode_get_info(const pspdecode_ctx *ctx, pspdecode_info *info);
PSPDECODE_API int pspdecode_get_layer(const pspdecode_ctx *ctx, uint32_t index, pspdecode_layer *layer);
/* Up to `capacity` entries of 3 bytes (red, green, blue); *entries gets the
 * palette's full count. */
PSPDECODE_API int pspdecode_get_palette(const pspdecode_ctx *ctx, uint8_t *rgb, uint32_t capacity,
                                        uint32_t *entries);

/* Bytes the picture takes in a format: picture_width x picture_height x
 * bytes per pixel. */
PSPDECODE_API int pspdecode_image_size(const pspdecode_ctx *ctx, int format, size_t *size);
/* The whole picture into a buffer of at least pspdecode_image_size bytes. */
PSPDECODE_API int pspdecode_render(pspdecode_ctx *ctx, int format, void *buffer, size_t size);
/* The picture band by band, top first, through `rows`. */
PSPDECODE_API int pspdecode_render_rows(pspdecode_ctx *ctx, int format, pspdecode_rows_fn rows, void *user);

/* Names for stored codes, e.g. "Multiply", "vector", "hidden"; "unknown"
 * for a code without one. */
PSPDECODE_API const char *pspdecode_blend_mode_name(int mode);
PSPDECODE_API const char *pspdecode_layer_kind_name(int kind);
PSPDECODE_API const char *pspdecode_left_out_name(int reason);

#ifdef __cplusplus
}
#endif

#endif /* PSPDECODE_H */
