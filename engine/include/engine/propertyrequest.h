// The record the renderer hands to its provider of lights and ambient (the
// scene) through the property request callback, and the kinds of request.
#pragma once

#include <cstdint>

class nItem;
struct nRenderCameraState;

enum nPropertyRequestKind : int {
    // The lights of one object, nearest and most important first.
    kPropertyLightsOfObject = 1,
    // The lights that reach a view volume, in batches.
    kPropertyLightsInVolume = 2,
    kPropertyAmbient = 3,
};

struct nPropertyRequest {
    // The most lights one answer holds.
    static constexpr uint32_t kMaxLights = 8;

    // Set by the provider when it answered.
    bool answered = false;
    // The provider's own pointer, set by the renderer before each call.
    void* user_data = nullptr;
    // How many lights the renderer takes (kind 1); more than kMaxLights
    // counts as kMaxLights.
    uint32_t capacity = 0;
    // World position of the object being lit (kinds 1 and 2).
    float position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The volume lights must reach (kind 2); null: no volume test.
    const nRenderCameraState* view = nullptr;
    // Where the previous batch of kind 2 ended, as the provider left it;
    // null to start from the first light. The renderer only passes it back.
    const void* cursor = nullptr;
    uint32_t light_count = 0;
    float ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The lights' item parts.
    nItem* lights[kMaxLights] = {};
};
