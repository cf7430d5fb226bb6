// The PNG, BMP, PPM/PGM and PAM writers behind MakeImageWriter.
#include "host/image_writers.h"

#include <cerrno>
#include <cstring>

#include "host/png_encode.h"

namespace {

// Turns rows of pixels, handed over top row first, into a PNG, BMP or Netpbm file on an already
// open FILE. MakeImageWriter checks the description, builds the writer for the format and has its
// Begin put out the header, so the caller receives a writer that is ready for WriteRow, once per
// row, and then Finish. The PNG writer passes rows to an encoder that calls back with bytes to
// write, the BMP writer places them in reverse order, and the Netpbm writer expands each into
// whole bytes first. They share error_ as a sticky state: once it holds text, further calls return
// false without writing.
uint32_t PixelsPerMetre(uint32_t perInch) { return static_cast<uint32_t>((perInch * 10000ull + 127) / 254); }

std::string SystemError() { return std::string("cannot write: ") + std::strerror(errno); }

// A size of 0 succeeds before fwrite is reached, so an empty vector's data pointer is never handed
// to it. A short write counts as a failure, and errno is read at once, before another library call
// can change it.
bool PutBytes(FILE* file, const void* bytes, size_t size, std::string* error) {
    if (size == 0 || std::fwrite(bytes, 1, size, file) == size) return true;
    *error = SystemError();
    return false;
}

// The value of pixel x of a packed row of 1, 4 or 8 bits a pixel.
uint8_t PackedValue(const uint8_t* row, uint32_t x, uint32_t bits) {
    if (bits == 8) return row[x];
    const uint32_t perByte = 8 / bits;
    // The leftmost pixel sits in the highest bits, so the shift shrinks as x grows. With 4 bits, x
    // = 0 shifts by 4 and x = 1 by 0; with 1 bit, x = 10 takes byte 1 and shifts by 5.
    const uint32_t shift = 8 - bits * (x % perByte + 1);
    return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1u << bits) - 1));
}

// Scales so that 0 stays black and all ones becomes 255: at 4 bits, 7 gives 7 * 255 / 15 = 119; at
// 1 bit, 1 gives 255. The depth must be 1, 4 or 8, which CheckDescription ensures.
uint8_t GreyLevel(uint8_t value, uint32_t bits) { return static_cast<uint8_t>(value * 255u / ((1u << bits) - 1)); }

// A row of any layout as red, green, blue (3 bytes a pixel) or, for grey
// rows, as 8-bit levels (1 byte a pixel), for the formats that store no
// packed pixels.
void ExpandRow(const ImageDescription& image, const uint8_t* row, uint8_t* out) {
    const uint32_t width = image.width;
    switch (image.layout) {
        case RowLayout::kIndexed:
            for (uint32_t x = 0; x < width; ++x) {
                const RgbColour& c = image.palette[PackedValue(row, x, image.bits)];
                out[3 * x] = c.red;
                out[3 * x + 1] = c.green;
                out[3 * x + 2] = c.blue;
            }
            break;
        case RowLayout::kGrey:
            for (uint32_t x = 0; x < width; ++x) out[x] = GreyLevel(PackedValue(row, x, image.bits), image.bits);
            break;
        case RowLayout::kBgr:
            for (uint32_t x = 0; x < width; ++x) {
                out[3 * x] = row[3 * x + 2];
                out[3 * x + 1] = row[3 * x + 1];
                out[3 * x + 2] = row[3 * x];
            }
            break;
        case RowLayout::kRgba: std::memcpy(out, row, static_cast<size_t>(width) * 4); break;
    }
}

// Must agree with the bytes a pixel that ExpandRow writes for each layout, because NetpbmWriter
// sizes its row buffer from this number.
uint32_t ExpandedChannels(RowLayout layout) {
    return layout == RowLayout::kGrey ? 1 : layout == RowLayout::kRgba ? 4 : 3;
}

// ---------------------------------------------------------------------------
// PNG: palette and grey rows go in as they are packed, colour rows as RGB or
// RGBA, through the encoder built for speed (host/png_encode.h).

class PngWriter : public ImageWriter {
public:
    PngWriter(const ImageDescription& image, FILE* file) : image_(image), file_(file) {}

    bool Begin(const WriterOptions& options) {
        PngHeader header;
        header.width = image_.width;
        header.height = image_.height;
        header.bits = image_.bits;
        switch (image_.layout) {
            case RowLayout::kIndexed: header.pixels = PngPixels::kPalette; break;
            case RowLayout::kGrey: header.pixels = PngPixels::kGrey; break;
            case RowLayout::kBgr: header.pixels = PngPixels::kRgbFromBgr; break;
            case RowLayout::kRgba: header.pixels = PngPixels::kRgba; break;
        }
        for (const RgbColour& c : image_.palette) header.palette.push_back({c.red, c.green, c.blue});
        // The resolution goes in only when both directions are known. 300 pixels per inch become
        // (3000000 + 127) / 254 = 11811 per metre, where the 127 rounds to the nearest whole
        // number.
        if (image_.xPixelsPerInch != 0 && image_.yPixelsPerInch != 0) {
            header.pixelsPerMetreX = PixelsPerMetre(image_.xPixelsPerInch);
            header.pixelsPerMetreY = PixelsPerMetre(image_.yPixelsPerInch);
        }
        PngOptions png;
        // A negative setting leaves the encoder's own default level in place.
        if (options.pngCompression >= 0) png.compression = options.pngCompression;
        // The callback captures this, so the writer must stay at one address for as long as the
        // encoder may call it. MakeImageWriter therefore creates the object on the heap before
        // Begin and afterwards moves just the pointer.
        return Check(encoder_.Begin(header, png, [this](const uint8_t* bytes, size_t size) {
            return PutBytes(file_, bytes, size, &error_);
        }));
    }

    // The error test comes first, so after a failure the encoder is not called again and the first
    // reason is kept.
    bool WriteRow(const uint8_t* row) override { return error_.empty() && Check(encoder_.Row(row)); }
    bool Finish() override { return error_.empty() && Check(encoder_.Finish()); }

private:
    // A failed write has said why already.
    bool Check(bool ok) {
        if (!ok && error_.empty()) error_ = encoder_.error();
        return ok;
    }

    ImageDescription image_;
    FILE* file_;
    PngEncoder encoder_;
};

// ---------------------------------------------------------------------------
// BMP: the rows as they are, stored bottom-up behind the palette.  Into a
// file that can seek each row goes straight to its place; otherwise (a pipe)
// the rows wait in memory until the last one.

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class BmpWriter : public ImageWriter {
public:
    BmpWriter(const ImageDescription& image, FILE* file) : image_(image), file_(file) {}

    bool Begin() {
        const uint32_t bits = image_.bits;
        // BMP rows are padded to a multiple of four bytes: 10 pixels of 24 bits need 30 bytes and
        // get (240 + 31) / 32 * 4 = 32. The 64-bit product keeps a wide picture from overflowing.
        stride_ = ((static_cast<uint64_t>(image_.width) * bits + 31) / 32) * 4;
        const uint32_t colours = bits == 24 ? 0 : (1u << bits);
        const uint64_t pixelBytes = stride_ * image_.height;
        pixelsAt_ = 14 + 40 + 4ull * colours;
        // Checked before anything is written, so a refused picture leaves no partial header. The
        // limit also lets the sizes below be narrowed to 32 bits without loss.
        if (pixelsAt_ + pixelBytes > 0x7FFFFFFFull) {
            error_ = "the image is too large for a BMP file";
            return false;
        }
        std::vector<uint8_t> head;
        head.push_back('B');
        head.push_back('M');
        PutLe(head, static_cast<uint32_t>(pixelsAt_ + pixelBytes), 4);
        PutLe(head, 0, 4);
        PutLe(head, static_cast<uint32_t>(pixelsAt_), 4);
        PutLe(head, 40, 4);
        PutLe(head, image_.width, 4);
        // A positive height tells readers that the bottom row is stored first, which WriteRow and
        // Finish have to match.
        PutLe(head, image_.height, 4);
        PutLe(head, 1, 2);
        PutLe(head, bits, 2);
        PutLe(head, 0, 4);
        PutLe(head, static_cast<uint32_t>(pixelBytes), 4);
        PutLe(head, PixelsPerMetre(image_.xPixelsPerInch), 4);
        PutLe(head, PixelsPerMetre(image_.yPixelsPerInch), 4);
        PutLe(head, colours, 4);
        PutLe(head, 0, 4);
        for (uint32_t i = 0; i < colours; ++i) {
            RgbColour c = image_.palette.empty() ? RgbColour{} : image_.palette[i];
            // BMP has no grey type, so grey rows become indices into a ramp that runs from black
            // to white.
            if (image_.layout == RowLayout::kGrey) {
                const uint8_t level = GreyLevel(static_cast<uint8_t>(i), bits);
                c = {level, level, level};
            }
            head.push_back(c.blue);
            head.push_back(c.green);
            head.push_back(c.red);
            head.push_back(0);
        }
        if (!PutBytes(file_, head.data(), head.size(), &error_)) return false;
        const long at = std::ftell(file_);
        // Seeking to the current position changes nothing but shows whether the file can seek at
        // all. The position after the header is kept as start_, so the picture need not begin at
        // offset 0 of the file.
        seekable_ = at >= 0 && std::fseek(file_, at, SEEK_SET) == 0;
        start_ = at;
        padded_.assign(stride_, 0);
        if (!seekable_) held_.reserve(stride_ * image_.height);
        return true;
    }

    bool WriteRow(const uint8_t* row) override {
        if (!error_.empty()) return false;
        const uint64_t given = image_.rowStride != 0 ? image_.rowStride : RowBytes(image_);
        const uint8_t* bytes = row;
        // A row shorter than the stride would be read past its end, so it is copied into a buffer
        // whose tail stays zero from Begin on. Rows at least as long are used directly, and bytes
        // beyond the stride are ignored.
        if (given < stride_) {
            std::memcpy(padded_.data(), row, given);
            bytes = padded_.data();
        }
        const uint32_t y = rows_++;
        if (!seekable_) {
            held_.insert(held_.end(), bytes, bytes + stride_);
            return true;
        }
        // With 3 rows of 32 bytes, the first row handed in lands 64 bytes after start_ and the
        // last one at start_ itself.
        const uint64_t at = static_cast<uint64_t>(start_) + stride_ * (image_.height - 1 - y);
        if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0) {
            error_ = SystemError();
            return false;
        }
        return PutBytes(file_, bytes, stride_, &error_);
    }

    bool Finish() override {
        if (!error_.empty()) return false;
        // The rows handed in last belong directly behind the palette, so stopping early would
        // leave a gap there. For a pipe, this check also keeps the loop below from reading past
        // the rows held.
        if (rows_ != image_.height) {
            error_ = "the picture ended after " + std::to_string(rows_) + " of " + std::to_string(image_.height) +
                     " rows";
            return false;
        }
        if (seekable_) {
            // The row written last lies at the front of the pixels, so the position is moved back
            // to the end of the file.
            if (std::fseek(file_, 0, SEEK_END) == 0) return true;
            error_ = SystemError();
            return false;
        }
        // Testing before decrementing visits height - 1 down to 0 without the unsigned counter
        // wrapping inside the body.
        for (uint32_t y = image_.height; y-- > 0;) {
            if (!PutBytes(file_, held_.data() + y * stride_, stride_, &error_)) return false;
        }
        return true;
    }

private:
    ImageDescription image_;
    FILE* file_;
    uint64_t stride_ = 0;
    uint64_t pixelsAt_ = 0;
    long start_ = 0;
    bool seekable_ = false;
    uint32_t rows_ = 0;
    std::vector<uint8_t> padded_;
    std::vector<uint8_t> held_;
};

// ---------------------------------------------------------------------------
// Netpbm: PGM (P5) and PPM (P6) for opaque pictures, PAM (P7) for any, with
// the alpha channel where the rows have one.  8 bits a sample.

class NetpbmWriter : public ImageWriter {
public:
    NetpbmWriter(const ImageDescription& image, FILE* file) : image_(image), file_(file) {}

    bool Begin(ImageFormat format) {
        const uint32_t channels = ExpandedChannels(image_.layout);
        char head[160];
        if (format == ImageFormat::kPam) {
            const char* tuple = channels == 1 ? "GRAYSCALE" : channels == 3 ? "RGB" : "RGB_ALPHA";
            std::snprintf(head, sizeof head, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
                          image_.width, image_.height, channels, tuple);
        } else {
            // Four channels cannot arrive here: MakeImageWriter turns the alpha layout away for
            // this format through FormatHolds.
            std::snprintf(head, sizeof head, "P%c\n%u %u\n255\n", channels == 1 ? '5' : '6', image_.width,
                          image_.height);
        }
        expanded_.resize(static_cast<size_t>(image_.width) * channels);
        return PutBytes(file_, head, std::strlen(head), &error_);
    }

    bool WriteRow(const uint8_t* row) override {
        if (!error_.empty()) return false;
        ExpandRow(image_, row, expanded_.data());
        return PutBytes(file_, expanded_.data(), expanded_.size(), &error_);
    }

    bool Finish() override { return error_.empty(); }

private:
    ImageDescription image_;
    FILE* file_;
    std::vector<uint8_t> expanded_;
};

bool CheckDescription(const ImageDescription& image, std::string* error) {
    if (image.width == 0 || image.height == 0) {
        *error = "the image is empty (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")";
        return false;
    }
    const bool packed = image.layout == RowLayout::kIndexed || image.layout == RowLayout::kGrey;
    const bool bitsFit = packed ? (image.bits == 1 || image.bits == 4 || image.bits == 8)
                                : image.bits == (image.layout == RowLayout::kBgr ? 24u : 32u);
    if (!bitsFit) {
        *error = "unsupported bit depth (" + std::to_string(image.bits) + ")";
        return false;
    }
    // The writers look up palette entries by pixel value without a range check, so every value the
    // depth can express needs a colour: exactly 16 for 4 bits. The depth was checked above, which
    // keeps the shift small.
    if (image.layout == RowLayout::kIndexed && image.palette.size() != (size_t{1} << image.bits)) {
        *error = "the palette holds " + std::to_string(image.palette.size()) + " colours, not " +
                 std::to_string(1u << image.bits);
        return false;
    }
    if (image.rowStride != 0 && image.rowStride < RowBytes(image)) {
        *error = "rows shorter than their pixels";
        return false;
    }
    return true;
}

}  // namespace

uint64_t RowBytes(const ImageDescription& image) {
    // Rounds up to whole bytes: 9 pixels of 1 bit take (9 + 7) / 8 = 2.
    return (static_cast<uint64_t>(image.width) * image.bits + 7) / 8;
}

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::kPng: return "png";
        case ImageFormat::kBmp: return "bmp";
        case ImageFormat::kPnm: return "ppm";
        case ImageFormat::kPam: return "pam";
    }
    return "?";
}

bool FormatHolds(ImageFormat format, RowLayout layout) {
    return layout != RowLayout::kRgba || format == ImageFormat::kPng || format == ImageFormat::kPam;
}

std::unique_ptr<ImageWriter> MakeImageWriter(ImageFormat format, const ImageDescription& image, FILE* file,
                                             const WriterOptions& options, std::string* error) {
    if (!CheckDescription(image, error)) return nullptr;
    if (!FormatHolds(format, image.layout)) {
        *error = std::string(format == ImageFormat::kBmp ? "a BMP" : "a PPM") +
                 " file holds no transparency (PNG and PAM files do)";
        return nullptr;
    }
    // Cleared so that a failed write does not report an error left over from earlier, unrelated
    // calls.
    errno = 0;
    bool ok = false;
    std::unique_ptr<ImageWriter> writer;
    if (format == ImageFormat::kPng) {
        // Begin is not part of ImageWriter, so it is called on the concrete type before the
        // pointer is handed to the base.
        auto png = std::make_unique<PngWriter>(image, file);
        ok = png->Begin(options);
        writer = std::move(png);
    } else if (format == ImageFormat::kBmp) {
        auto bmp = std::make_unique<BmpWriter>(image, file);
        ok = bmp->Begin();
        writer = std::move(bmp);
    } else {
        auto netpbm = std::make_unique<NetpbmWriter>(image, file);
        ok = netpbm->Begin(format);
        writer = std::move(netpbm);
    }
    // The text is copied out before the writer that owns it is destroyed on return. The FILE stays
    // open and remains the caller's to close.
    if (!ok) {
        *error = writer->error();
        return nullptr;
    }
    return writer;
}
