/* Prints what a Paint Shop Pro file holds and writes its picture:
 *
 *     pspdecode_example picture.psp [out.pam]    RGBA with transparency (PAM)
 *     pspdecode_example --rgb picture.psp out.ppm  over white (PPM)
 *
 * Built against an installed pspdecode with
 *     cc pspdecode_example.c $(pkg-config --cflags --libs pspdecode)
 */
#include <pspdecode/pspdecode.h>

#include <stdio.h>
#include <string.h>

/* Rows arrive band by band; each is written out at once. */
static int write_rows(void *user, uint32_t first, uint32_t count, const uint8_t *rows, size_t stride) {
    (void)first;
    /* Each item is one whole row, so a short write gives a smaller count; returning 1 then stops
       the rendering. The rows can go out as they are because neither PAM nor PPM pads them. */
    return fwrite(rows, stride, count, (FILE *)user) == count ? 0 : 1;
}

int main(int argc, char **argv) {
    /* The flag doubles as an offset of 0 or 1: with --rgb the input is argv[2] and the output
       argv[3], without it argv[1] and argv[2]. */
    int rgb = argc > 1 && strcmp(argv[1], "--rgb") == 0;
    const char *input = argc > 1 + rgb ? argv[1 + rgb] : NULL;
    const char *output = argc > 2 + rgb ? argv[2 + rgb] : NULL;
    if (input == NULL) {
        fprintf(stderr, "usage: %s [--rgb] INPUT.psp [OUTPUT]\n", argv[0]);
        return 2;
    }

    pspdecode_ctx *ctx;
    pspdecode_error error;
    if (pspdecode_open_file(input, NULL, &ctx, &error) != PSPDECODE_OK) {
        fprintf(stderr, "%s: %s\n", input, error.message);
        return 1;
    }
    pspdecode_info info;
    pspdecode_get_info(ctx, &info);
    printf("format %u.%u, %u x %u, %u bits%s, %u pixels per inch, %u layers%s\n", info.format_major,
           info.format_minor, info.width, info.height, info.bit_depth, info.greyscale ? " grey" : "",
           info.pixels_per_inch, info.layer_count,
           info.source == PSPDECODE_SOURCE_STORED_COMPOSITE ? ", shown from the stored composite" : "");
    for (uint32_t i = 0; i < info.layer_count; ++i) {
        pspdecode_layer layer;
        pspdecode_get_layer(ctx, i, &layer);
        /* The empty string padded to a computed width makes the indent: group level 2 gives 6
           spaces. */
        printf("%*s%s: %s, %s, opacity %u%s\n", 2 + 2 * (int)layer.group_level, "", layer.name,
               pspdecode_layer_kind_name(layer.kind), pspdecode_blend_mode_name(layer.blend_mode), layer.opacity,
               layer.left_out != PSPDECODE_SHOWN ? " (left out)" : "");
    }

    int status = PSPDECODE_OK;
    if (output != NULL) {
        /* Binary mode matters on Windows, where text mode would expand each pixel byte of value 10
           into two bytes. */
        FILE *out = fopen(output, "wb");
        if (out == NULL) {
            perror(output);
            pspdecode_close(ctx);
            return 1;
        }
        if (rgb) {
            /* The newline after 255 ends the header, and the raw samples must follow it directly. */
            fprintf(out, "P6\n%u %u\n255\n", info.picture_width, info.picture_height);
        } else {
            fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                    info.picture_width, info.picture_height);
        }
        status = pspdecode_render_rows(ctx, rgb ? PSPDECODE_FORMAT_RGB8 : PSPDECODE_FORMAT_RGBA8, write_rows, out);
        /* Closing flushes buffered rows, so a full disk may only show here. An earlier rendering
           error is kept in preference to this one. */
        if (fclose(out) != 0 && status == PSPDECODE_OK) status = PSPDECODE_ERROR_IO;
        if (status != PSPDECODE_OK) fprintf(stderr, "%s: %s\n", output, pspdecode_status_name(status));
    }
    pspdecode_close(ctx);
    return status == PSPDECODE_OK ? 0 : 1;
}
