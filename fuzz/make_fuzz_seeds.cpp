// Writes the fuzz seed corpus: small valid files of every depth and
// compression, with masks, blend ranges, palettes and every blend mode, in
// both framings.
//     make_fuzz_seeds OUTPUT_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/rich_documents.h"
#include "tools/writer/psp_writer.h"

namespace {

bool WriteFile(const std::string& path, const pspw::Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

struct Seed {
    std::string name;
    pspw::Bytes bytes;
};

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    for (const RichSpec& spec : RichSpecsOfEveryDepthAndCompression())
        seeds.push_back({RichSpecName(spec), pspw::WritePsp(RichDocument(spec))});

    // Every blend mode, on colour and on grey composites.
    for (uint8_t mode = 0; mode < 17; mode += 3) {
        for (uint16_t bits : {uint16_t{24}, uint16_t{8}}) {
            RichSpec spec;
            spec.bitDepth = bits;
            spec.greyscale = bits == 8;
            spec.compression = static_cast<uint16_t>(mode / 3 % 3);
            spec.firstMode = mode;
            spec.withRanges = mode % 2 == 0;
            seeds.push_back({"modes_" + RichSpecName(spec), pspw::WritePsp(RichDocument(spec))});
        }
    }

    // The single-layer short-cut and a lone masked layer.
    for (bool masks : {false, true}) {
        RichSpec spec;
        spec.layerCount = 1;
        spec.withMasks = masks;
        pspw::Document doc = RichDocument(spec);
        if (masks) doc.layers[0].channels.push_back(pspw::ByteChannel(6, 5, pspw::Bytes(30, 0x80), pspw::kBitmapTransparency));
        seeds.push_back({RichSpecName(spec) + (masks ? "_transparent" : ""), pspw::WritePsp(doc)});
    }

    // Framing variety: blocks the reader skips, the palette behind the layers,
    // a file of attributes only, a later version number.
    {
        RichSpec spec;
        spec.bitDepth = 4;
        spec.layerCount = 2;
        pspw::Document doc = RichDocument(spec);
        doc.paletteAfterLayers = true;
        pspw::ForeignBlock creator;
        creator.chunk = pspw::Bytes{1, 2, 3, 4};
        creator.rest = pspw::Bytes{5, 6};
        doc.extraBlocks.push_back(creator);
        pspw::ForeignBlock late;
        late.id = 7;
        late.place = pspw::ForeignBlock::kAfterLayerBank;
        doc.extraBlocks.push_back(late);
        seeds.push_back({"4_raw_palette_last_foreign", pspw::WritePsp(doc)});
    }
    {
        pspw::Document doc;
        doc.width = 3;
        doc.height = 2;
        doc.layerCount = 0;
        seeds.push_back({"attributes_only", pspw::WritePsp(doc)});
    }
    {
        RichSpec spec;
        spec.layerCount = 2;
        spec.compression = pspw::kCompressionRle;
        pspw::Document doc = RichDocument(spec);
        doc.majorVersion = 4;
        seeds.push_back({"24_rle_version4", pspw::WritePsp(doc)});
    }
    // The later framing.
    for (const LaterSpec& spec : LaterSpecsOfSeveralVersions()) seeds.push_back({LaterSpecName(spec), LaterRichFile(spec)});
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    for (const Seed& seed : Seeds()) {
        std::string path = std::string(argv[1]) + "/" + seed.name + ".psp";
        if (!WriteFile(path, seed.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
