/*
 * Builds the sample pictures from one arithmetic pixel formula, so a recipe gives the same content
 * on every run. Each layer, mask and stored composite passes its own salt to that formula, which
 * makes a sample taken from the wrong source show up as a wrong value. RichDocument fills a writer
 * document and leaves turning it into bytes to the caller, while LaterRichFile goes on to write
 * the file and returns its bytes. The recipe lists choose the combinations to try, and the name
 * functions turn a recipe's fields into a label.
 */
#include "tests/support/rich_documents.h"

namespace {

// The layer rectangles below are written out against this 6 by 5 canvas. Changing its size changes
// which of them are clipped.
constexpr int32_t kWidth = 6;
constexpr int32_t kHeight = 5;

// A pixel value that varies along both axes, so that misplaced rows or
// columns change what comes out.
uint8_t Pattern(int32_t x, int32_t y, int salt) { return static_cast<uint8_t>(x * 37 + y * 71 + salt * 53); }

// Keeps the low bits of the pattern so that the index fits the depth. At (2, 1) with salt 1 the
// pattern is 74 + 71 + 53 = 198, which gives 0 at 1 bit, 6 at 4 bits and 198 at 8.
uint8_t ImageIndex(int32_t x, int32_t y, int salt, uint16_t bitDepth) {
    uint8_t v = Pattern(x, y, salt);
    if (bitDepth == 1) return v & 1;
    if (bitDepth == 4) return v & 15;
    return v;
}

// Collects one index per pixel, row by row from the top, whatever the depth. Packing several
// pixels into a byte is left to PackedChannel, so the values must not be packed here.
pspw::Channel ImageChannel(int32_t w, int32_t h, int salt, uint16_t bitDepth) {
    pspw::Bytes values;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) values.push_back(ImageIndex(x, y, salt, bitDepth));
    if (bitDepth == 1 || bitDepth == 4) return pspw::PackedChannel(w, h, bitDepth, values);
    return pspw::ByteChannel(w, h, values);
}

// Depths below 24 give a single channel of palette indices. At 24 bits the three samples of a
// pixel lie side by side and use salt, salt + 1 and salt + 2, so the colour planes differ by a
// constant 53 modulo 256 and a swapped plane is noticed.
std::vector<pspw::Channel> ImageChannels(int32_t w, int32_t h, int salt, uint16_t bitDepth) {
    if (bitDepth != 24) return {ImageChannel(w, h, salt, bitDepth)};
    pspw::Bytes rgb;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) rgb.push_back(Pattern(x, y, salt + c));
    return pspw::RgbChannels(w, h, rgb);
}

// Setting bit 0x20 keeps every mask sample at 32 or more, so no pixel is masked out completely: a
// pattern of 0 becomes 32, and 198 becomes 230.
pspw::Channel MaskChannel(int32_t w, int32_t h, int salt, uint16_t bitmapType) {
    pspw::Bytes values;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) values.push_back(static_cast<uint8_t>(Pattern(x, y, salt) | 0x20));
    return pspw::ByteChannel(w, h, values, bitmapType);
}

// The casts wrap on purpose: with 256 entries, entry 37 has 37 * 7 = 259, stored as 3. The second
// component falls from 255 by one per entry, so no two of up to 256 entries are alike.
std::vector<pspw::PaletteEntry> ColourPalette(int entries) {
    std::vector<pspw::PaletteEntry> palette;
    for (int i = 0; i < entries; ++i)
        palette.push_back({static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0});
    return palette;
}

const char* CompressionName(uint16_t compression) {
    static const char* const kNames[] = {"raw", "rle", "lz77"};
    return compression < 3 ? kNames[compression] : "bad";
}

// Wraps to stay within 0 to 16: a first mode of 16 gives 16 at step 0 and 0 at step 1.
uint8_t Mode(const RichRecipe& recipe, int step) { return static_cast<uint8_t>((recipe.firstMode + step) % 17); }

}  // namespace

// The layer count works as a series of thresholds: 3 gives the background, the offset layer and
// the corner layer, and the background is there whatever the count. Grey applies to the palette at
// 8 bits alone; depths 1 and 4 take 2 and 16 colour entries, and 24 bits sets none.
pspw::Document RichDocument(const RichRecipe& recipe) {
    pspw::Document doc;
    doc.width = kWidth;
    doc.height = kHeight;
    doc.bitDepth = recipe.bitDepth;
    doc.greyscale = recipe.greyscale;
    doc.compression = recipe.compression;
    doc.resolution = 118.0;
    doc.resolutionMetric = 2;
    if (recipe.bitDepth == 8 && recipe.greyscale != 0) doc.palette = pspw::GreyPalette(256);
    else if (recipe.bitDepth < 24) doc.palette = ColourPalette(1 << recipe.bitDepth);

    // The background: the whole canvas.
    pspw::Layer background = pspw::MakeLayer({0, 0, kWidth, kHeight});
    background.name = "Background";
    background.channels = ImageChannels(kWidth, kHeight, 1, recipe.bitDepth);
    doc.layers.push_back(background);

    if (recipe.layerCount >= 2) {
        // Offset, clipped on the right, only part of it stored, with its own
        // transparency.
        pspw::Layer layer = pspw::MakeLayer({2, 1, 8, 4});
        // The channels follow the saved rectangle, 5 - 1 = 4 wide and 3 - 0 = 3 high, and not the
        // layer's 6 by 3. Change the rectangle and the sizes given to the channels below together.
        layer.savedRect = pspw::Rect{1, 0, 5, 3};
        layer.opacity = 200;
        layer.blendMode = Mode(recipe, 0);
        layer.channels = ImageChannels(4, 3, 2, recipe.bitDepth);
        if (recipe.withMasks) layer.channels.push_back(MaskChannel(4, 3, 3, pspw::kBitmapTransparency));
        doc.layers.push_back(layer);
    }
    if (recipe.layerCount >= 3) {
        // Above the top-left corner, with a user mask over part of it (a user
        // mask only counts together with a transparency) and stored blend
        // ranges.
        pspw::Layer layer = pspw::MakeLayer({-1, -1, 4, 3});
        layer.opacity = 160;
        layer.blendMode = Mode(recipe, 1);
        layer.channels = ImageChannels(5, 4, 4, recipe.bitDepth);
        if (recipe.withMasks) {
            layer.maskRect = {0, 0, 5, 4};
            // The stored mask is smaller than the mask rectangle: 3 by 3 samples inside 5 by 4, so
            // the outer part of the mask has no samples of its own.
            layer.savedMaskRect = pspw::Rect{1, 1, 4, 4};
            layer.channels.push_back(MaskChannel(5, 4, 7, pspw::kBitmapTransparency));
            layer.channels.push_back(MaskChannel(3, 3, 5, pspw::kBitmapUserMask));
        }
        if (recipe.withRanges) {
            layer.blendRangeCount = 1;
            layer.blendRanges[0].layer = {10, 40, 200, 250};
            layer.blendRanges[0].underlying = {0, 30, 220, 255};
            layer.blendRanges[2].layer = {0, 0, 128, 255};
        }
        doc.layers.push_back(layer);
    }
    if (recipe.layerCount >= 4) {
        // Hidden: read, never composited.
        pspw::Layer layer = pspw::MakeLayer({0, 0, 3, 2});
        layer.visible = 0;
        layer.blendMode = Mode(recipe, 2);
        layer.channels = ImageChannels(3, 2, 6, recipe.bitDepth);
        doc.layers.push_back(layer);
    }
    return doc;
}

// Masks and ranges are named just when absent, so the 8-bit grey recipe with compression 1 from
// the list below is "8grey_rle_m3_l4". Greyscale shows at 8 bits alone; at other depths two
// recipes differing in nothing else share a name.
std::string RichRecipeName(const RichRecipe& recipe) {
    std::string name;
    if (recipe.bitDepth == 8) name = recipe.greyscale ? "8grey" : "8pal";
    else name = std::to_string(recipe.bitDepth);
    name += "_";
    name += CompressionName(recipe.compression);
    name += "_m" + std::to_string(recipe.firstMode);
    if (!recipe.withMasks) name += "_nomask";
    if (!recipe.withRanges) name += "_noranges";
    name += "_l" + std::to_string(recipe.layerCount);
    return name;
}

// Gives 5 * 3 = 15 recipes. The first mode is 0, 3 or 6 by compression, and a document uses three
// modes in a row, so the set covers modes 0 to 8.
std::vector<RichRecipe> RichRecipesOfEveryDepthAndCompression() {
    struct DepthKind {
        uint16_t bits;
        uint8_t grey;
    };
    static const DepthKind kDepths[] = {{1, 0}, {4, 0}, {8, 1}, {8, 0}, {24, 0}};
    std::vector<RichRecipe> recipes;
    for (const DepthKind& d : kDepths)
        for (uint16_t c = 0; c < 3; ++c) {
            RichRecipe recipe;
            recipe.bitDepth = d.bits;
            recipe.greyscale = d.grey;
            recipe.compression = c;
            recipe.firstMode = static_cast<uint8_t>(c * 3);
            recipes.push_back(recipe);
        }
    return recipes;
}

namespace {

pspl::LaterLayer LaterRaster(pspw::Rect rect, int salt) {
    pspl::LaterLayer layer = pspl::MakeLaterLayer(rect);
    layer.layer.channels = ImageChannels(rect.Width(), rect.Height(), salt, 24);
    return layer;
}

// The same channel with every sample two bytes, v * 257 with a low byte
// that varies, so that what is kept of it shows.
void Widen(pspw::Channel* channel) {
    // Each old byte becomes the high byte of a little-endian sample: the row 10, 20 turns into 0,
    // 10, 29, 20, that is 2560 and 5149. Rows double in length in place, so a channel must pass
    // through here just once.
    for (pspw::Bytes& row : channel->rows) {
        pspw::Bytes wide;
        for (size_t i = 0; i < row.size(); ++i) wide.insert(wide.end(), {static_cast<uint8_t>(i * 29), row[i]});
        row = wide;
    }
}

void Widen(std::vector<pspw::Channel>* channels) {
    for (pspw::Channel& c : *channels) Widen(&c);
}

}  // namespace

pspw::Bytes LaterRichFile(const LaterRecipe& recipe) {
    pspl::LaterFile file = pspl::MakeLaterFile(kWidth, kHeight, recipe.majorVersion);
    file.doc.compression = recipe.compression;

    pspl::LaterComposite composite;
    composite.width = kWidth;
    composite.height = kHeight;
    composite.compression = recipe.compression;
    // Salt 9 sets the stored composite apart from the layers: its first sample is 221 where the
    // background's is 53, so a test can tell which of the two was shown.
    composite.channels = ImageChannels(kWidth, kHeight, 9, 24);
    for (pspw::Channel& c : composite.channels) c.bitmapType = pspl::kBitmapComposite;
    if (recipe.wideSamples) {
        file.doc.bitDepth = 48;
        composite.bitDepth = 48;
        Widen(&composite.channels);
    }
    if (recipe.jpegComposite) {
        composite.compression = 3;
        // The JPEG is made from plain byte samples, 6 * 5 * 3 = 90 of them, and replaces the
        // channels built above, widened or not.
        composite.channels.clear();
        for (int32_t i = 0; i < kWidth * kHeight * 3; ++i) composite.jpegPixels.push_back(Pattern(i, i / 3, 9));
    }
    file.composites.push_back(composite);

    file.layers.push_back(LaterRaster({0, 0, kWidth, kHeight}, 1));

    pspl::LaterLayer group = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeGroup);
    // The count takes in the two layers pushed next, the member and the mask layer. A layer put
    // between them, or a change in their order, needs this number looked at again.
    group.groupMembers = 2;
    group.layer.opacity = 180;
    file.layers.push_back(group);

    pspl::LaterLayer member = LaterRaster({1, -1, 5, 3}, 2);
    member.layer.blendMode = 3;
    member.layer.channels.push_back(MaskChannel(4, 4, 3, pspw::kBitmapTransparency));
    member.layer.maskRect = {0, 0, 3, 3};
    member.layer.channels.push_back(MaskChannel(3, 3, 4, pspw::kBitmapUserMask));
    member.layer.blendRangeCount = 1;
    member.layer.blendRanges[1].layer = {20, 60, 180, 240};
    file.layers.push_back(member);

    pspl::LaterLayer mask = pspl::MakeLaterLayer({0, 0, kWidth, kHeight}, pspl::kTypeMask);
    mask.layer.maskRect = {0, 0, kWidth, kHeight};
    mask.layer.channels.push_back(MaskChannel(kWidth, kHeight, 5, pspw::kBitmapUserMask));
    mask.middleBlocks.push_back(pspl::LaterBlock(0x21, pspl::LaterChunk({1, 2, 3, 4, 5})));
    file.layers.push_back(mask);

    if (recipe.withStandIn) {
        pspl::LaterLayer vector = LaterRaster({0, 0, 2, 2}, 6);
        // Made as a raster first, so it still carries its 2 by 2 channels; the type alone marks it
        // as a vector layer.
        vector.layer.type = pspl::kTypeVector;
        file.layers.push_back(vector);
    }
    if (recipe.wideSamples) {
        // Runs after the last push because the list holds copies: widening a local layer after its
        // push would not reach the file. Masks and transparencies are widened along with the
        // colour channels.
        for (pspl::LaterLayer& layer : file.layers) Widen(&layer.layer.channels);
    }
    return pspl::WriteLaterPsp(file);
}

std::string LaterRecipeName(const LaterRecipe& recipe) {
    return "later" + std::to_string(recipe.majorVersion) + "_" + CompressionName(recipe.compression) +
           (recipe.withStandIn ? "_standin" : "") + (recipe.wideSamples ? "_wide" : "") +
           (recipe.jpegComposite ? "_jpeg" : "");
}

std::vector<LaterRecipe> LaterRecipesOfSeveralVersions() {
    return {{4, pspw::kCompressionNone, false},
            {5, pspw::kCompressionRle, false},
            {7, pspw::kCompressionLz77, true},
            {10, pspw::kCompressionRle, true},
            {13, pspw::kCompressionRle, false, true, false},
            {13, pspw::kCompressionLz77, true, true, true}};
}
