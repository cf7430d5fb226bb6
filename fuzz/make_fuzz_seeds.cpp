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
    for (const RichRecipe& recipe : RichRecipesOfEveryDepthAndCompression())
        seeds.push_back({RichRecipeName(recipe), pspw::WritePsp(RichDocument(recipe))});

    // Every blend mode, on colour and on grey composites.
    for (uint8_t mode = 0; mode < 17; mode += 3) {
        for (uint16_t bits : {uint16_t{24}, uint16_t{8}}) {
            RichRecipe recipe;
            recipe.bitDepth = bits;
            recipe.greyscale = bits == 8;
            recipe.compression = static_cast<uint16_t>(mode / 3 % 3);
            recipe.firstMode = mode;
            recipe.withRanges = mode % 2 == 0;
            seeds.push_back({"modes_" + RichRecipeName(recipe), pspw::WritePsp(RichDocument(recipe))});
        }
    }

    // The single-layer short-cut and a lone masked layer.
    for (bool masks : {false, true}) {
        RichRecipe recipe;
        recipe.layerCount = 1;
        recipe.withMasks = masks;
        pspw::Document doc = RichDocument(recipe);
        if (masks) doc.layers[0].channels.push_back(pspw::ByteChannel(6, 5, pspw::Bytes(30, 0x80), pspw::kBitmapTransparency));
        seeds.push_back({RichRecipeName(recipe) + (masks ? "_transparent" : ""), pspw::WritePsp(doc)});
    }

    // Framing variety: blocks the reader skips, the palette behind the layers,
    // a file of attributes only, a later version number.
    {
        RichRecipe recipe;
        recipe.bitDepth = 4;
        recipe.layerCount = 2;
        pspw::Document doc = RichDocument(recipe);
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
        RichRecipe recipe;
        recipe.layerCount = 2;
        recipe.compression = pspw::kCompressionRle;
        pspw::Document doc = RichDocument(recipe);
        doc.majorVersion = 4;
        seeds.push_back({"24_rle_version4", pspw::WritePsp(doc)});
    }
    // The later framing.
    for (const LaterRecipe& recipe : LaterRecipesOfSeveralVersions()) seeds.push_back({LaterRecipeName(recipe), LaterRichFile(recipe)});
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
