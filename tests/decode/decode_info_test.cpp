// What the library tells about a document: its attributes, the layer list
// with group levels and the reasons layers add nothing, and why a file that
// cannot be shown failed.
#include <cstring>
#include <string>

#include "tests/decode/decode_support.h"
#include "tools/writer/later_writer.h"
#include "tools/writer/psp_writer.h"

namespace {

using decode_test::Bytes;
using decode_test::Opened;

// Every colour byte is 90, whatever the rectangle, and the composite test reads that value back to
// tell drawn layers from a stored picture. The channels take their size from the rectangle, so a
// transparency channel pushed on later has to use the same width and height.
pspl::LaterLayer Solid(pspw::Rect r, uint8_t type = pspl::kTypeRaster, const char* name = "Raster") {
    pspl::LaterLayer layer = pspl::MakeLaterLayer(r, type);
    layer.layer.name = name;
    Bytes rgb(3ull * r.Width() * r.Height(), 90);
    layer.layer.channels = pspw::RgbChannels(r.Width(), r.Height(), rgb);
    return layer;
}

// The count covers direct members only. In the layer list test a group of 2 holds Half and Hidden
// group, while the layer inside Hidden group counts towards that inner group's 1.
pspl::LaterLayer Group(uint32_t members, uint8_t visible, const char* name) {
    pspl::LaterLayer g = pspl::MakeLaterLayer({0, 0, 0, 0}, pspl::kTypeGroup);
    g.layer.name = name;
    g.groupMembers = members;
    g.layer.visible = visible;
    return g;
}

TEST(DecodeInfo, AttributesAreTheFilesAndTheRenderedPicturesSize) {
    // Six by four pixels at three bytes each make the 72 bytes.
    pspw::Document doc = pspw::SingleLayerDocument(6, 4, 24, pspw::RgbChannels(6, 4, Bytes(72, 1)),
                                                   pspw::kCompressionRle);
    // Metric 2 is read back as the centimetre unit, so the pixels per inch follow from 28.35 *
    // 2.54.
    doc.resolution = 28.35;
    doc.resolutionMetric = 2;
    doc.minorVersion = 1;
    Opened d(pspw::WritePsp(doc));
    ASSERT_EQ(d.status, PSPDECODE_OK) << d.error.message;
    const pspdecode_info info = d.Info();
    EXPECT_EQ(info.format_major, 3u);
    EXPECT_EQ(info.format_minor, 1u);
    EXPECT_EQ(info.width, 6u);
    EXPECT_EQ(info.height, 4u);
    EXPECT_EQ(info.bit_depth, 24u);
    EXPECT_EQ(info.greyscale, 0);
    EXPECT_DOUBLE_EQ(info.resolution, 28.35);
    EXPECT_EQ(info.resolution_unit, PSPDECODE_UNIT_CENTIMETRE);
    EXPECT_EQ(info.pixels_per_inch, 72u);  // 72.009 cut to a whole number, as the filter reports it
    EXPECT_EQ(info.compression, PSPDECODE_COMPRESSION_RLE);
    EXPECT_EQ(info.layer_count, 1u);
    EXPECT_EQ(info.source, PSPDECODE_SOURCE_LAYERS);
    EXPECT_EQ(info.native_indexed, 0);
    EXPECT_EQ(info.has_transparency, 0);
    // These two lines compare what the linked library answers at run time with constants the test
    // was compiled with.
    EXPECT_EQ(pspdecode_api_version(), static_cast<unsigned>(PSPDECODE_API_VERSION));
    EXPECT_STREQ(pspdecode_version(), PSPDECODE_TEST_VERSION);

    // A lone layer that hides nothing is shown at its own size.
    pspw::Document offset = pspw::SingleLayerDocument(6, 4, 24, pspw::RgbChannels(2, 3, Bytes(18, 1)));
    // The rectangle is 2 wide and 3 high, matching the 18 channel bytes. The canvas stays 6 by 4,
    // so a picture size of 2 by 3 can only come from the layer.
    offset.layers[0].imageRect = {1, 1, 3, 4};
    Opened o(pspw::WritePsp(offset));
    ASSERT_EQ(o.status, PSPDECODE_OK) << o.error.message;
    EXPECT_EQ(o.Info().picture_width, 2u);
    EXPECT_EQ(o.Info().picture_height, 3u);
}

TEST(DecodeInfo, LayersWithTheirGroupLevelsAndWhyTheyAreLeftOut) {
    pspl::LaterFile file = pspl::MakeLaterFile(4, 4, 8);
    pspl::LaterLayer back = Solid({0, 0, 4, 4}, pspl::kTypeRaster, "Background");
    // Right and bottom lie one past the last pixel, so {1, 2, 3, 4} is 2 by 2, and the
    // transparency channel pushed on below needs exactly four bytes.
    pspl::LaterLayer half = Solid({1, 2, 3, 4}, pspl::kTypeRaster, "Half");
    half.layer.opacity = 128;
    half.layer.blendMode = 7;
    half.layer.channels.push_back(pspw::ByteChannel(2, 2, {255, 0, 9, 9}, pspw::kBitmapTransparency));
    pspl::LaterLayer off = Solid({0, 0, 1, 1}, pspl::kTypeRaster, "Off");
    off.layer.visible = 0;
    // No area and no channels, which is reported as empty. The next layer has pixels but starts at
    // column 4 of a canvas whose columns are 0 to 3, so its reason is off canvas instead.
    pspl::LaterLayer empty = pspl::MakeLaterLayer({0, 0, 0, 0});
    empty.layer.name = "Empty";
    pspl::LaterLayer outside = Solid({4, 0, 6, 2}, pspl::kTypeRaster, "Outside");
    // Order carries the nesting. Shown group takes Half and Hidden group to level 1, Hidden group
    // takes the next layer to level 2, and Off is back at level 0 because both counts are used up.
    // Moving a layer changes the levels expected below.
    file.layers = {back,
                   Group(2, 1, "Shown group"),
                   half,
                   Group(1, 0, "Hidden group"),
                   Solid({0, 0, 2, 2}, pspl::kTypeRaster, "Inside hidden"),
                   off,
                   empty,
                   outside};
    Opened d(pspl::WriteLaterPsp(file));
    ASSERT_EQ(d.status, PSPDECODE_OK) << d.error.message;
    ASSERT_EQ(d.Info().layer_count, 8u);
    struct Expected {
        const char* name;
        int kind;
        uint32_t level;
        int leftOut;
    };
    // The rows stand in the order of file.layers, since the loop pairs them by index. A hidden
    // group gives its own reason, while a visible layer within it is left out for the group's
    // sake.
    const Expected expected[] = {
        {"Background", PSPDECODE_LAYER_RASTER, 0, PSPDECODE_SHOWN},
        {"Shown group", PSPDECODE_LAYER_GROUP, 0, PSPDECODE_SHOWN},
        {"Half", PSPDECODE_LAYER_RASTER, 1, PSPDECODE_SHOWN},
        {"Hidden group", PSPDECODE_LAYER_GROUP, 1, PSPDECODE_LEFT_OUT_HIDDEN},
        {"Inside hidden", PSPDECODE_LAYER_RASTER, 2, PSPDECODE_LEFT_OUT_IN_HIDDEN_GROUP},
        {"Off", PSPDECODE_LAYER_RASTER, 0, PSPDECODE_LEFT_OUT_HIDDEN},
        {"Empty", PSPDECODE_LAYER_RASTER, 0, PSPDECODE_LEFT_OUT_EMPTY},
        {"Outside", PSPDECODE_LAYER_RASTER, 0, PSPDECODE_LEFT_OUT_OFF_CANVAS},
    };
    for (uint32_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i].name);
        const pspdecode_layer l = d.Layer(i);
        EXPECT_STREQ(l.name, expected[i].name);
        EXPECT_EQ(l.kind, expected[i].kind);
        EXPECT_EQ(l.group_level, expected[i].level);
        EXPECT_EQ(l.left_out, expected[i].leftOut) << pspdecode_left_out_name(l.left_out);
    }
    // Index 2 is Half, the layer given an opacity, a blend mode and a transparency channel of its
    // own.
    const pspdecode_layer h = d.Layer(2);
    EXPECT_EQ(h.opacity, 128u);
    EXPECT_STREQ(pspdecode_blend_mode_name(h.blend_mode), "Multiply");
    EXPECT_EQ(h.visible, 1);
    EXPECT_EQ((std::vector<int32_t>{h.left, h.top, h.right, h.bottom}), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(h.has_transparency, 1);
    EXPECT_EQ(h.has_mask, 0);
    pspdecode_layer none{};
    // With eight layers the last valid index is 7. The call is made directly because Opened::Layer
    // expects success and would record a failure.
    EXPECT_EQ(pspdecode_get_layer(d.ctx, 8, &none), PSPDECODE_ERROR_ARGUMENT);
}

// The same two layers are read twice. With a stored composite the whole picture comes from it, so
// even the raster layer is marked as replaced. Without one the raster layer is drawn and only the
// vector layer is left out, for its kind.
TEST(DecodeInfo, KindsThatAreNotDrawnGiveWayToTheStoredCompositeOrAreLeftOut) {
    for (bool withComposite : {true, false}) {
        SCOPED_TRACE(withComposite ? "stored composite" : "no stored composite");
        pspl::LaterFile file = pspl::MakeLaterFile(2, 2, 8);
        file.layers = {Solid({0, 0, 2, 2}), Solid({0, 0, 2, 2}, pspl::kTypeVector, "Shapes")};
        if (withComposite) {
            pspl::LaterComposite c;
            c.width = 2;
            c.height = 2;
            c.channels = pspw::RgbChannels(2, 2, Bytes(12, 7));
            // RgbChannels also builds layer pixels in these tests, so each channel has to be
            // marked as composite data before it goes into the composite.
            for (auto& ch : c.channels) ch.bitmapType = pspl::kBitmapComposite;
            file.composites.push_back(c);
        }
        Opened d(pspl::WriteLaterPsp(file));
        ASSERT_EQ(d.status, PSPDECODE_OK) << d.error.message;
        const pspdecode_info info = d.Info();
        EXPECT_EQ(info.source, withComposite ? PSPDECODE_SOURCE_STORED_COMPOSITE : PSPDECODE_SOURCE_LAYERS);
        EXPECT_EQ(d.Layer(1).kind, PSPDECODE_LAYER_VECTOR);
        EXPECT_STREQ(pspdecode_layer_kind_name(d.Layer(1).kind), "vector");
        EXPECT_EQ(d.Layer(0).left_out, withComposite ? PSPDECODE_LEFT_OUT_STORED_COMPOSITE : PSPDECODE_SHOWN);
        EXPECT_EQ(d.Layer(1).left_out,
                  withComposite ? PSPDECODE_LEFT_OUT_STORED_COMPOSITE : PSPDECODE_LEFT_OUT_KIND);
        const Bytes rgba = d.Render(PSPDECODE_FORMAT_RGBA8);
        // The first red byte shows which source was really drawn: 7 is in the composite, 90 in the
        // layers.
        EXPECT_EQ(rgba[0], withComposite ? 7 : 90);
    }
}

// A file cut, broken or refused in each of the ways a program is told about.
TEST(DecodeErrors, EveryCauseIsReachedAndNamed) {
    // Eight by eight gives 64 pixels, one more than the limit of 63 set below, so that case fails
    // at the edge of the limit.
    pspw::Document small = pspw::SingleLayerDocument(8, 8, 24, pspw::RgbChannels(8, 8, Bytes(192, 5)));
    const Bytes good = pspw::WritePsp(small);
    pspw::Document unsupported = small;
    unsupported.compression = 3;
    pspl::LaterFile strayBlock = pspl::MakeLaterFile(2, 2, 6);
    strayBlock.layers = {Solid({0, 0, 2, 2})};
    Bytes stray = pspl::WriteLaterPsp(strayBlock);
    // The first layer block's id, behind the bank's header, becomes a channel's.
    for (size_t i = 0; i + 10 < stray.size(); ++i) {
        // memcmp is needed because the pattern contains zero bytes, where a string comparison
        // would stop. The match is the bank's marker and its id of 3. The block behind it starts
        // ten bytes on, and its id follows a four-byte marker, hence i + 14.
        if (std::memcmp(&stray[i], "~BK\0\3\0", 6) == 0) {
            stray[i + 14] = 5;
            break;
        }
    }
    // The canvas has 400,000,000 pixels, and even three bytes for each come to 1,200,000,000,
    // above 1024 MiB (1,073,741,824). The single layer is one pixel, so the file itself stays
    // tiny.
    pspw::Document huge = pspw::SingleLayerDocument(20000, 20000, 24, {});
    huge.layers[0].imageRect = {0, 0, 1, 1};
    huge.layers[0].channels = pspw::RgbChannels(1, 1, {1, 2, 3});
    // A lone layer that hides nothing would be shown at its own size, one pixel here. The partly
    // transparent byte 9 keeps the large canvas in play.
    huge.layers[0].channels.push_back(pspw::ByteChannel(1, 1, {9}, pspw::kBitmapTransparency));
    pspdecode_limits fewPixels{};
    // The defaults are filled in first so that the field set afterwards is the one that makes the
    // case fail.
    pspdecode_default_limits(&fewPixels);
    fewPixels.max_pixels = 63;
    pspdecode_limits smallBudget{};
    pspdecode_default_limits(&smallBudget);
    smallBudget.memory_budget = 100;
    // Zero in both fields lifts the caller's limits, yet the last case still meets the 1024 MiB
    // limit, which does not come from this struct.
    pspdecode_limits unlimited{0, 0};

    struct Case {
        const char* name;
        Bytes file;
        const pspdecode_limits* limits;
        int status;
        const char* phrase;  // in the message
    };
    const Case cases[] = {
        {"not a PSP file", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, nullptr, PSPDECODE_ERROR_NOT_PSP, "signature"},
        {"cut in the middle", Bytes(good.begin(), good.begin() + good.size() / 2), nullptr,
         PSPDECODE_ERROR_TRUNCATED, "ends before"},
        {"a block where a layer belongs", stray, nullptr, PSPDECODE_ERROR_DAMAGED, "other than a layer"},
        {"a compression code of 3", pspw::WritePsp(unsupported), nullptr, PSPDECODE_ERROR_UNSUPPORTED,
         "compression"},
        {"more pixels than the limit", good, &fewPixels, PSPDECODE_ERROR_TOO_LARGE, "the canvas has 64 pixels, more than the limit of 63"},
        {"more memory than the budget", good, &smallBudget, PSPDECODE_ERROR_TOO_LARGE, "more than the limit of 100 bytes"},
        // The composite alone would pass the largest block the filter makes.
        {"a canvas no block can hold", pspw::WritePsp(huge), &unlimited, PSPDECODE_ERROR_TOO_LARGE,
         "more than the 1024 MiB limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened d(c.file, c.limits);
        EXPECT_EQ(d.status, c.status) << d.error.message;
        // The returned status and the one in the error struct have to agree, and a failed open
        // must leave the context null.
        EXPECT_EQ(d.error.status, c.status);
        EXPECT_EQ(d.ctx, nullptr);
        EXPECT_NE(std::string(d.error.message).find(c.phrase), std::string::npos) << d.error.message;
        EXPECT_NE(std::string(pspdecode_status_name(c.status)), "unknown");
    }
    // The truncation names where the file ran out.
    Opened cut(Bytes(good.begin(), good.begin() + 200));
    EXPECT_EQ(cut.status, PSPDECODE_ERROR_TRUNCATED);
    // The offset equals the length of the cut file, the first position that could not be read.
    EXPECT_EQ(cut.error.offset, 200u);
    Opened missing(std::string("/nonexistent/picture.psp"));
    EXPECT_EQ(missing.status, PSPDECODE_ERROR_IO);
    EXPECT_EQ(pspdecode_open_memory(good.data(), good.size(), nullptr, nullptr, nullptr), PSPDECODE_ERROR_ARGUMENT);
}

}  // namespace

namespace {

// Every prefix of a file, and the file with any one byte changed, either
// opens and renders or fails with one of the named causes and a message.
void ExpectEveryDamageExplained(const Bytes& file) {
    // ASSERT_EQ returns from this lambda alone, so one bad copy does not keep the remaining copies
    // from being checked.
    auto check = [](const Bytes& bytes, const std::string& what) {
        Opened d(bytes);
        if (d.status == PSPDECODE_OK) {
            size_t size = 0;
            ASSERT_EQ(pspdecode_image_size(d.ctx, PSPDECODE_FORMAT_RGBA8, &size), PSPDECODE_OK) << what;
            // The pixels are thrown away. What counts is that each format renders without an
            // error, which Render expects itself.
            d.Render(PSPDECODE_FORMAT_RGBA8);
            d.Render(PSPDECODE_FORMAT_RGB8);
            d.Render(PSPDECODE_FORMAT_NATIVE);
            return;
        }
        // The two bounds take in the named causes by their numeric order, so a new cause numbered
        // outside them would fail here.
        EXPECT_GE(d.status, PSPDECODE_ERROR_NOT_PSP) << what;
        EXPECT_LE(d.status, PSPDECODE_ERROR_NO_MEMORY) << what;
        EXPECT_NE(d.error.message[0], '\0') << what;
        EXPECT_EQ(d.ctx, nullptr) << what;
    };
    // The lengths run from the empty file to one byte short of the whole.
    for (size_t n = 0; n < file.size(); ++n) check(Bytes(file.begin(), file.begin() + n), "prefix " + std::to_string(n));
    for (size_t i = 0; i < file.size(); ++i) {
        // A byte of 0x41 becomes 0x00, 0xFF and 0x40. Where the byte already is 0x00 or 0xFF one
        // copy is unchanged, but the flipped low bit gives a real change each time. The casts are
        // needed because the list must have one element type and the exclusive or yields an int.
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(file[i] ^ 0x01)}) {
            Bytes changed = file;
            changed[i] = v;
            check(changed, "byte " + std::to_string(i) + " = " + std::to_string(v));
        }
    }
}

}  // namespace

TEST(DecodeErrors, EveryPrefixAndEveryChangedByteOpensOrIsExplained) {
    pspw::Document main = pspw::SingleLayerDocument(3, 2, 24, pspw::RgbChannels(3, 2, Bytes(18, 77)),
                                                    pspw::kCompressionRle);
    main.layers[0].channels.push_back(pspw::ByteChannel(3, 2, {0, 50, 255, 255, 9, 1}, pspw::kBitmapTransparency));
    main.layers.push_back(main.layers[0]);
    // Still three wide, but moved right by one, so its last column falls outside the three-pixel
    // canvas and the clipping is exercised too.
    main.layers[1].imageRect = {1, 0, 4, 2};
    {
        SCOPED_TRACE("3.0");
        ExpectEveryDamageExplained(pspw::WritePsp(main));
    }
    pspl::LaterFile later = pspl::MakeLaterFile(3, 2, 8);
    // The group's one member is the last layer. It is 2 by 1, which is why its transparency
    // channel has two bytes.
    later.layers = {Solid({0, 0, 3, 2}), Group(1, 1, "Group"), Solid({1, 1, 3, 2})};
    later.layers[2].layer.channels.push_back(pspw::ByteChannel(2, 1, {128, 3}, pspw::kBitmapTransparency));
    {
        SCOPED_TRACE("8.0");
        ExpectEveryDamageExplained(pspl::WriteLaterPsp(later));
    }
}
