#include "tools/writer/later_writer.h"

#include <zlib.h>

#include <cstring>

namespace laterpsp {

namespace {

const char kSignature[] = "Paint Shop Pro Image File\n\x1a";

void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutRect(Bytes& out, const Rect& r) {
    Put32(out, static_cast<uint32_t>(r.left));
    Put32(out, static_cast<uint32_t>(r.top));
    Put32(out, static_cast<uint32_t>(r.right));
    Put32(out, static_cast<uint32_t>(r.bottom));
}
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void EncodeRleRow(Bytes& out, const uint8_t* row, uint32_t n) {
    uint32_t i = 0;
    while (i < n) {
        uint32_t run = 1;
        while (i + run < n && run < 127 && row[i + run] == row[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(128 + run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        uint32_t start = i;
        uint32_t literal = 0;
        while (i < n && literal < 128) {
            if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
            ++i;
            ++literal;
        }
        out.push_back(static_cast<uint8_t>(literal));
        out.insert(out.end(), row + start, row + start + literal);
    }
}

Bytes ChannelBlock(const Channel& channel, uint16_t compression) {
    Bytes data = EncodeChannel(compression, channel.rows, channel.rowBytes);
    Bytes info;
    Put32(info, static_cast<uint32_t>(data.size()));
    Put32(info, static_cast<uint32_t>(channel.rows.size()));
    Put16(info, channel.bitmapType);
    Put16(info, channel.channelType);
    Append(info, channel.chunkExpansion);
    Bytes body = Chunk(info);
    Append(body, data);
    return Block(kBlockChannel, body);
}

Bytes PaletteBody(const Bytes& entries) {
    Bytes info;
    Put32(info, static_cast<uint32_t>(entries.size() / 4));
    Bytes body = Chunk(info);
    Append(body, entries);
    return body;
}

Bytes CompositeBank(const std::vector<Composite>& composites) {
    Bytes info;
    Put32(info, static_cast<uint32_t>(composites.size()));
    Bytes body = Chunk(info);
    for (const Composite& c : composites) {
        Bytes a;
        Put32(a, static_cast<uint32_t>(c.width));
        Put32(a, static_cast<uint32_t>(c.height));
        Put16(a, c.bitDepth);
        Put16(a, c.compression);
        Put16(a, 1);
        Put32(a, c.bitDepth >= 24 ? (1u << 24) : (1u << c.bitDepth));
        Put16(a, c.imageType);
        Append(body, Block(kBlockCompositeAttributes, Chunk(a)));
    }
    for (const Composite& c : composites) {
        if (c.compression == 3) {
            Bytes j;
            Put32(j, 4);
            Put32(j, 0);
            Put16(j, 8);
            Bytes jb = Chunk(j);
            Append(jb, Bytes{0xFF, 0xD8, 0xFF, 0xD9});
            Append(body, Block(kBlockJpeg, jb));
            continue;
        }
        Bytes i;
        Put16(i, 1);
        Put16(i, static_cast<uint32_t>(c.channels.size()));
        Bytes ib = Chunk(i);
        if (!c.palette.empty()) Append(ib, Block(kBlockPalette, PaletteBody(c.palette)));
        for (const Channel& ch : c.channels) Append(ib, ChannelBlock(ch, c.compression));
        Append(body, Block(kBlockCompositeImage, ib));
    }
    return Block(kBlockCompositeBank, body);
}

}  // namespace

Bytes Block(uint16_t id, const Bytes& body) {
    Bytes out = {'~', 'B', 'K', 0};
    Put16(out, id);
    Put32(out, static_cast<uint32_t>(body.size()));
    Append(out, body);
    return out;
}

Bytes Chunk(const Bytes& content) {
    Bytes out;
    Put32(out, static_cast<uint32_t>(content.size() + 4));
    Append(out, content);
    return out;
}

Bytes EncodeChannel(uint16_t compression, const Bytes& rows, uint32_t rowBytes) {
    if (compression == 1) {
        Bytes out;
        for (size_t at = 0; rowBytes != 0 && at < rows.size(); at += rowBytes) {
            EncodeRleRow(out, rows.data() + at, rowBytes);
        }
        return out;
    }
    if (compression == 2) {
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        Bytes out(size);
        compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 9);
        out.resize(size);
        return out;
    }
    return rows;
}

Bytes LayerBlock(const Layer& layer, uint16_t compression) {
    Bytes info;
    Put16(info, static_cast<uint32_t>(layer.name.size()));
    info.insert(info.end(), layer.name.begin(), layer.name.end());
    info.push_back(layer.type);
    PutRect(info, layer.imageRect);
    PutRect(info, layer.savedRect);
    info.push_back(layer.opacity);
    info.push_back(layer.blendMode);
    info.push_back(layer.flags);
    info.push_back(0);  // transparency protected
    info.push_back(0);  // link group
    PutRect(info, layer.maskRect);
    PutRect(info, layer.savedMaskRect);
    info.push_back(0);  // mask linked
    info.push_back(layer.maskDisabled);
    info.push_back(layer.invertMask);
    Put16(info, layer.rangeCount);
    info.insert(info.end(), layer.ranges, layer.ranges + 40);
    Append(info, layer.laterFields);
    Bytes body = Chunk(info);
    for (const Bytes& b : layer.middleBlocks) Append(body, b);
    if (layer.groupMembers >= 0) {
        Bytes g;
        Put32(g, static_cast<uint32_t>(layer.groupMembers));
        g.push_back(0);
        Append(body, Block(kBlockGroupExtension, Chunk(g)));
    }
    if (layer.writeBitmapChunk) {
        Bytes bm;
        Put16(bm, layer.channels.empty() ? 0 : 1);
        Put16(bm, layer.channelCountOverride >= 0 ? static_cast<uint32_t>(layer.channelCountOverride)
                                                  : static_cast<uint32_t>(layer.channels.size()));
        Append(bm, layer.bitmapChunkExpansion);
        Append(body, Chunk(bm));
    }
    for (const Channel& ch : layer.channels) Append(body, ChannelBlock(ch, compression));
    return Block(kBlockLayer, body);
}

Bytes WriteFile(const File& file) {
    Bytes out(32, 0);
    std::memcpy(out.data(), kSignature, sizeof kSignature - 1);
    Put16(out, file.major);
    Put16(out, file.minor);

    Bytes a;
    Put32(a, static_cast<uint32_t>(file.width));
    Put32(a, static_cast<uint32_t>(file.height));
    uint8_t res[8];
    std::memcpy(res, &file.resolution, 8);
    a.insert(a.end(), res, res + 8);
    a.push_back(file.metric);
    Put16(a, file.compression);
    Put16(a, file.bitDepth);
    Put16(a, 1);
    Put32(a, file.bitDepth >= 24 ? (1u << 24) : (1u << file.bitDepth));
    a.push_back(file.greyscale);
    Put32(a, 0);
    Put32(a, 0);
    Put16(a, file.layerCountOverride >= 0 ? static_cast<uint32_t>(file.layerCountOverride)
                                          : static_cast<uint32_t>(file.layers.size()));
    Put32(a, 1);  // graphic contents: raster layers
    Append(a, file.attributesExpansion);
    Append(out, Block(kBlockAttributes, Chunk(a)));

    for (const Bytes& b : file.blocksBeforeBank) Append(out, b);
    if (!file.composites.empty()) Append(out, CompositeBank(file.composites));
    if (!file.palette.empty()) Append(out, Block(kBlockPalette, PaletteBody(file.palette)));
    Bytes bank;
    for (const Layer& layer : file.layers) Append(bank, LayerBlock(layer, file.compression));
    Append(out, Block(kBlockLayerBank, bank));
    for (const Bytes& b : file.blocksAfterBank) Append(out, b);
    return out;
}

Layer SolidLayer(const Rect& rect, uint8_t red, uint8_t green, uint8_t blue, int transparency) {
    Layer layer;
    layer.imageRect = rect;
    uint32_t w = static_cast<uint32_t>(rect.right - rect.left);
    uint32_t h = static_cast<uint32_t>(rect.bottom - rect.top);
    layer.savedRect = Rect{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    const uint8_t values[3] = {red, green, blue};
    for (uint16_t c = 0; c < 3; ++c) {
        Channel ch;
        ch.bitmapType = 0;
        ch.channelType = static_cast<uint16_t>(c + 1);
        ch.rowBytes = w;
        ch.rows.assign(static_cast<size_t>(w) * h, values[c]);
        layer.channels.push_back(ch);
    }
    if (transparency >= 0) {
        Channel ch;
        ch.bitmapType = 1;
        ch.rowBytes = w;
        ch.rows.assign(static_cast<size_t>(w) * h, static_cast<uint8_t>(transparency));
        layer.channels.push_back(ch);
    }
    return layer;
}

}  // namespace laterpsp
