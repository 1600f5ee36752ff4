// A command executor for tests: it acts on the 2D vocabulary the way a
// sprite does (opacity, position, scale, angle, shown bit, and the scene's
// global fade) and records every call it gets.
#pragma once

#include "foundation/mathutil.h"
#include "ui/ace.h"

#include <vector>

class nRecordingUnit : public nACEUnit {
public:
    struct Call {
        int32_t code;
        float slice;
    };

    bool Execute(nACECommand* command, float slice) override {
        if (command) calls.push_back({command->code, slice});
        if (!command || slice == 0.0f) return nACEUnit::Execute(command, slice);
        const float f = ACESliceFraction(*command, slice);
        const float* p = command->parameters;
        switch (command->code) {
        case kACEToAlpha: alpha = ACEMoveToward(alpha, p[0], f); return true;
        case kACEToPosition:
            x = ACEMoveToward(x, p[0], f);
            y = ACEMoveToward(y, p[1], f);
            return true;
        case kACEToScale:
            scale_x = ACEMoveToward(scale_x, p[0], f);
            scale_y = ACEMoveToward(scale_y, p[1], f);
            return true;
        case kACEToAngle: angle = ACEMoveToward(angle, p[0] / 180.0f * kPi, f); return true;
        case kACEShow:
        case kACEHide:
            shown = command->code == kACEShow;
            command->remaining = 0.0f;
            return true;
        case kACEGlobalFade: fade = ACEMoveToward(fade, p[0], f); return true;
        default: return nACEUnit::Execute(command, slice);
        }
    }

    float alpha = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    float angle = 0.0f;
    float fade = 0.0f;
    bool shown = false;
    std::vector<Call> calls;
};
