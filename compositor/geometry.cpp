// Rectangles, where a layer's pixels land on the canvas, and user masks folded
// into a layer's transparency.
#include "compositor/geometry.h"

#include <cstring>

#include "blend/x86/lanes_sse2.h"

#include "common/dib.h"

namespace {

// Rectangles come straight from the file, so differences and sums of their
// values are formed in 64 bits and only narrowed once they are known to fit.
int32_t NarrowToInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Clips one axis: the right (or bottom) edge first, then the left (or top).
void ClipAxis(int64_t canvasSize, int64_t start, int64_t length, int32_t* run, int32_t* canvasPos,
              int32_t* layerPos) {
    int64_t layer = 0;
    if (start + length > canvasSize) length = canvasSize - start;
    if (start < 0) {
        layer = -start;
        length += start;
        start = 0;
    }
    *run = NarrowToInt32(length);
    *canvasPos = NarrowToInt32(start);
    *layerPos = NarrowToInt32(layer);
}

}  // namespace

int32_t RectWidth(const Rect* r) { return NarrowToInt32(Abs64(static_cast<int64_t>(r->right) - r->left)); }

int32_t RectHeight(const Rect* r) { return NarrowToInt32(Abs64(static_cast<int64_t>(r->bottom) - r->top)); }

int RectIntersect(Rect* out, const Rect* a, const Rect* b) {
    Rect r;
    r.left = a->left > b->left ? a->left : b->left;
    r.top = a->top > b->top ? a->top : b->top;
    r.right = a->right < b->right ? a->right : b->right;
    r.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    if (r.right >= r.left && r.bottom >= r.top) {
        *out = r;
        return 1;
    }
    *out = Rect{0, 0, 0, 0};
    return 0;
}

int RectIsEmpty(const Rect* r) { return r->left == 0 && r->top == 0 && r->right == 0 && r->bottom == 0; }

bool PlaceLayer(int32_t canvasWidth, int32_t canvasHeight, int32_t layerWidth, int32_t layerHeight,
                bool hasCoverage, int32_t coverageWidth, int32_t coverageHeight, int32_t rectLeft,
                int32_t rectTop, Placement* out) {
    if (hasCoverage && (coverageWidth != layerWidth || coverageHeight != layerHeight)) return false;
    ClipAxis(canvasWidth, rectLeft, layerWidth, &out->runWidth, &out->canvasX, &out->layerX);
    ClipAxis(canvasHeight, rectTop, layerHeight, &out->runHeight, &out->canvasY, &out->layerY);
    return true;
}

#if PSP_X86_LANES
namespace {

// P(m t) for sixteen pixels a step, the product worked out in lanes.  Where
// the mask is 255 or the layer clear this gives the pixel back as it was, as
// the table does.  Returns how many pixels it did.
int64_t ScaleByMaskSixteenAtATime(uint8_t* out, const uint8_t* mask, int64_t count) {
    using blend_detail::Load16;
    using blend_detail::ProductLanes;
    const __m128i zero = _mm_setzero_si128();
    int64_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m128i t = Load16(out + k);
        const __m128i m = Load16(mask + k);
        const __m128i low = ProductLanes(_mm_mullo_epi16(_mm_unpacklo_epi8(m, zero), _mm_unpacklo_epi8(t, zero)));
        const __m128i high = ProductLanes(_mm_mullo_epi16(_mm_unpackhi_epi8(m, zero), _mm_unpackhi_epi8(t, zero)));
        blend_detail::Store16(out + k, _mm_packus_epi16(low, high));
    }
    return k;
}

}  // namespace
#endif

MaskReach ReachOfMask(const BitmapInfoHeader* transparency, const BitmapInfoHeader* mask, const Rect* imageRect,
                      const Rect* maskRect) {
    MaskReach r{0, 0, 0, 0, 0, 0};
    Rect meet;
    if (!RectIntersect(&meet, imageRect, maskRect)) return r;
    r.x0 = static_cast<int64_t>(maskRect->left) - imageRect->left;
    r.y0 = static_cast<int64_t>(maskRect->top) - imageRect->top;
    r.x1 = -r.x0;
    r.y1 = -r.y0;
    if (r.x0 < 0) r.x0 = 0;
    if (r.y0 < 0) r.y0 = 0;
    if (r.x1 < 0) r.x1 = 0;
    if (r.y1 < 0) r.y1 = 0;
    // The rectangles say where the bitmaps lie; the bitmaps say how much
    // there is to read.  Keep to both.
    r.cols = RectWidth(&meet);
    r.rows = RectHeight(&meet);
    if (r.cols > transparency->width - r.x0) r.cols = transparency->width - r.x0;
    if (r.cols > mask->width - r.x1) r.cols = mask->width - r.x1;
    if (r.rows > transparency->height - r.y0) r.rows = transparency->height - r.y0;
    if (r.rows > mask->height - r.y1) r.rows = mask->height - r.y1;
    if (r.cols < 0) r.cols = 0;
    if (r.rows < 0) r.rows = 0;
    return r;
}

void MaskedCoverageRow(uint8_t* out, BitmapInfoHeader* transparency, BitmapInfoHeader* mask, const MaskReach& reach,
                       int32_t y, const uint8_t* product) {
    std::memcpy(out, DibRowFromTop(transparency, y), static_cast<size_t>(DibStride(transparency->width, 8)));
    if (y < reach.y0 || y >= reach.y0 + reach.rows) return;
    out += reach.x0;
    const uint8_t* m = DibRowFromTop(mask, static_cast<int32_t>(reach.y1 + (y - reach.y0))) + reach.x1;
    // P(255 t) is t and P(m 0) is 0: where the mask shows fully or the layer
    // is clear, the copy is already right, and most pixels are one or the
    // other.
    int64_t k = 0;
#if PSP_X86_LANES
    k = ScaleByMaskSixteenAtATime(out, m, reach.cols);
#endif
    for (; k < reach.cols; ++k) {
        const uint32_t t = out[k];
        if (m[k] != 255 && t != 0) out[k] = product[m[k] * t];
    }
}

bool MaskableTransparency(const BitmapInfoHeader* transparency, const BitmapInfoHeader* mask) {
    return transparency->headerSize == 40 && transparency->bitCount == 8 && mask->bitCount == 8 &&
           transparency->width > 0 && transparency->height > 0 && mask->width > 0 && mask->height > 0;
}

Status ApplyLayerMask(MemHandle transparency, MemHandle mask, MemHandle* coverage, const Rect* imageRect,
                      const Rect* maskRect, const PixelTables* pt) {
    if (coverage == nullptr) return kStatusInvalid;
    *coverage = 0;
    if (transparency == 0 || mask == 0 || pt == nullptr || pt->productTable == nullptr) return kStatusInvalid;

    auto* source = LockAs<BitmapInfoHeader>(transparency);
    if (source == nullptr) return kStatusInvalid;
    auto* maskHeader = LockAs<BitmapInfoHeader>(mask);
    if (maskHeader == nullptr) {
        UnlockBlock(transparency);
        return kStatusInvalid;
    }
    // Both bitmaps are read one byte per pixel.
    Status status = MaskableTransparency(source, maskHeader) ? kStatusOk : kStatusInvalid;
    MemHandle copy = 0;
    if (status == kStatusOk) {
        uint64_t total = DibTotalBytes(source->width, source->height, source->bitCount, DibPaletteEntries(source));
        // Every byte of the copy is written below, so it needs no clearing.
        copy = AllocBlock(kBlockMovable, total);
        auto* target = copy != 0 ? LockAs<BitmapInfoHeader>(copy) : nullptr;
        if (target == nullptr) {
            FreeBlock(copy);
            status = kStatusNoMemory;
        } else {
            const uint64_t pixelBytes = DibStride(source->width, 8) * static_cast<uint64_t>(source->height);
            std::memcpy(target, source, static_cast<size_t>(total - pixelBytes));
            const MaskReach reach = ReachOfMask(source, maskHeader, imageRect, maskRect);
            // Row by row, each scaled while its copy is still in the cache:
            // the bitmap is gone through once rather than twice.
            for (int32_t y = 0; y < source->height; ++y) {
                MaskedCoverageRow(DibRowFromTop(target, y), source, maskHeader, reach, y, pt->productTable);
            }
            UnlockBlock(copy);
            *coverage = copy;
        }
    }
    UnlockBlock(mask);
    UnlockBlock(transparency);
    return status;
}
