// The layer list a program sees: every layer as the file lists it, its group
// level, and why it adds nothing to the picture where it does not.
#include <cstdlib>
#include <cstring>

#include "decode/decoder.h"

namespace {

// The main framing's two types, normal and floating selection, as the later
// framing numbers them.
constexpr uint8_t kMainNormal = 0;
constexpr uint8_t kMainFloatingSelection = 1;

bool Grow(LayerList* list) {
    if (list->count < list->capacity) return true;
    const uint32_t capacity = list->capacity == 0 ? 16 : list->capacity * 2;
    auto* layers = static_cast<pspdecode_layer*>(std::realloc(list->layers, capacity * sizeof(pspdecode_layer)));
    if (layers != nullptr) list->layers = layers;
    auto* members = static_cast<uint32_t*>(std::realloc(list->groupMembers, capacity * sizeof(uint32_t)));
    if (members != nullptr) list->groupMembers = members;
    if (layers == nullptr || members == nullptr) return false;
    list->capacity = capacity;
    return true;
}

void NoteLayer(void* user, const LayerNote* note) {
    auto* list = static_cast<LayerList*>(user);
    if (list->outOfMemory) return;
    if (!Grow(list)) {
        list->outOfMemory = true;
        return;
    }
    pspdecode_layer* out = &list->layers[list->count];
    std::memset(out, 0, sizeof *out);
    const uint32_t n = note->nameBytes < sizeof out->name - 1 ? note->nameBytes : sizeof out->name - 1;
    std::memcpy(out->name, note->name, n);
    out->kind = note->layerType;
    const LayerRecord* r = note->record;
    out->blend_mode = r->blendMode;
    out->opacity = r->opacity;
    out->visible = r->visible != 0;
    out->left = r->imageRect.left;
    out->top = r->imageRect.top;
    out->right = r->imageRect.right;
    out->bottom = r->imageRect.bottom;
    out->has_transparency = r->transparencyBitmap != 0;
    out->has_mask = r->maskBitmap != 0;
    out->mask_enabled = r->maskBitmap != 0 && r->maskDisabled == 0;
    // Whether the layer has pixels is kept here until the reasons are worked out.
    out->left_out = r->imageBitmap != 0 ? PSPDECODE_SHOWN : PSPDECODE_LEFT_OUT_EMPTY;
    list->groupMembers[list->count] = note->layerType == PSPDECODE_LAYER_GROUP ? note->groupMembers : 0;
    ++list->count;
}

void Restart(void* user) {
    auto* list = static_cast<LayerList*>(user);
    list->count = 0;
    list->laterFraming = true;
}

bool IsDrawnKind(int kind) {
    return kind == PSPDECODE_LAYER_UNDEFINED || kind == PSPDECODE_LAYER_RASTER ||
           kind == PSPDECODE_LAYER_FLOATING_SELECTION;
}

// An open group on the way down the list: members still to come, and
// whether it or one around it is switched off.
struct OpenGroup {
    uint32_t remaining;
    bool hidden;
};
constexpr int kMaxLevels = 64;

}  // namespace

LayerListener ListenerFor(LayerList* list) { return LayerListener{NoteLayer, Restart, list}; }

void ReleaseLayerList(LayerList* list) {
    std::free(list->layers);
    std::free(list->groupMembers);
    *list = LayerList{};
}

void ResolveLayerList(LayerList* list, bool fromStoredComposite, int32_t width, int32_t height) {
    if (!list->laterFraming) {
        // The main framing draws every layer, whatever its type byte says.
        for (uint32_t i = 0; i < list->count; ++i) {
            pspdecode_layer* layer = &list->layers[i];
            layer->kind = layer->kind == kMainFloatingSelection ? PSPDECODE_LAYER_FLOATING_SELECTION
                          : layer->kind == kMainNormal          ? PSPDECODE_LAYER_RASTER
                                                                : layer->kind;
        }
    }
    // A lone layer that hides nothing is shown as stored, switched off or not.
    const bool lone = list->count == 1 && !list->layers[0].has_transparency && !list->layers[0].has_mask;
    OpenGroup open[kMaxLevels];
    int depth = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        pspdecode_layer* layer = &list->layers[i];
        const bool insideHidden = depth > 0 && open[depth - 1].hidden;
        layer->group_level = static_cast<uint32_t>(depth);
        const bool empty = layer->left_out == PSPDECODE_LEFT_OUT_EMPTY;
        int reason = PSPDECODE_SHOWN;
        if (fromStoredComposite) {
            reason = PSPDECODE_LEFT_OUT_STORED_COMPOSITE;
        } else if (insideHidden) {
            reason = PSPDECODE_LEFT_OUT_IN_HIDDEN_GROUP;
        } else if (list->laterFraming && !IsDrawnKind(layer->kind) && layer->kind != PSPDECODE_LAYER_GROUP &&
                   layer->kind != PSPDECODE_LAYER_MASK) {
            reason = PSPDECODE_LEFT_OUT_KIND;
        } else if (!layer->visible && !lone) {
            reason = PSPDECODE_LEFT_OUT_HIDDEN;
        } else if (list->laterFraming && layer->kind == PSPDECODE_LAYER_MASK) {
            if (!layer->mask_enabled || i == 0 || list->layers[i - 1].group_level < layer->group_level) {
                reason = PSPDECODE_LEFT_OUT_NOTHING_TO_MASK;
            }
        } else if (list->laterFraming && layer->kind == PSPDECODE_LAYER_GROUP) {
            // A group's own rectangle is empty; its members say what shows.
        } else if (!lone && layer->right > layer->left && layer->bottom > layer->top &&
                   (layer->right <= 0 || layer->bottom <= 0 || layer->left >= width || layer->top >= height)) {
            reason = PSPDECODE_LEFT_OUT_OFF_CANVAS;
        } else if (empty) {
            reason = PSPDECODE_LEFT_OUT_EMPTY;
        }
        layer->left_out = reason;
        // This layer fills one place of the group around it; a group opens a
        // level of its own for its members.
        if (depth > 0) open[depth - 1].remaining -= 1;
        const uint32_t members = list->laterFraming ? list->groupMembers[i] : 0;
        if (layer->kind == PSPDECODE_LAYER_GROUP && members > 0 && depth < kMaxLevels) {
            open[depth] = OpenGroup{members, insideHidden || !layer->visible};
            ++depth;
        } else {
            while (depth > 0 && open[depth - 1].remaining == 0) --depth;
        }
    }
}
