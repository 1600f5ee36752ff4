// Fixtures of the scene graph's animation tests: documents from text,
// little-endian records, and a channel target that keeps what it is given.
#pragma once

#include "../support/log_capture.h"
#include "foundation/nml.h"
#include "scene/animation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace scenetest {

// Little-endian bytes of a sequence of records.
class Bytes {
public:
    Bytes& U8(uint8_t v) {
        data.push_back(v);
        return *this;
    }
    Bytes& F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        return *this;
    }
    Bytes& F32s(std::initializer_list<float> values) {
        for (float v : values) F32(v);
        return *this;
    }
    std::vector<uint8_t> data;
};

// A tag with "Count" and "Data" children.
inline nMetaTag* BlockTag(const char* name, int32_t count, const std::vector<uint8_t>& data) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    tag->AddChild(nMetaTag::nMetaTagInt("Count", count));
    tag->AddChild(nMetaTag::nMetaTagBinary("Data", data.data(), static_cast<int32_t>(data.size())));
    return tag;
}

// Parses one document from text after the header line.
class Documents {
public:
    const nMetaTag* Parse(const std::string& text) {
        doc.Clear();
        const std::string full = "<NML=1.0>\n" + text;
        EXPECT_TRUE(ParseMetaFile(full.data(), static_cast<int32_t>(full.size()), &doc)) << text;
        return doc.GetFirstRoot();
    }
    // A tag written as text in an encoding of raw bytes and parsed again: the
    // road a document takes through a file.
    const nMetaTag* ThroughText(const nMetaTag* tag, int32_t encoding) {
        nMetaFile out;
        out.SetBinaryEncoding(encoding);
        out.AddRoot(tag->Clone());
        std::string text;
        EXPECT_TRUE(FormatMetaFile(&out, text));
        doc.Clear();
        EXPECT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc));
        return doc.GetFirstRoot();
    }

    nMetaFile doc;
};

// An animation target with the 31 channels as plain values and a rotation;
// it counts the writes it gets.
class RecordingPlayer : public nAnimationPlayer {
public:
    bool GetChannel(int32_t id, float* value) override {
        if (id < 1 || id >= kChannelIdCount) return false;
        *value = channels[id];
        return true;
    }
    bool SetChannel(int32_t id, float value) override {
        if (id < 1 || id >= kChannelIdCount) return false;
        channels[id] = value;
        ++writes[id];
        return true;
    }
    void GetRotationQuaternion(nQuaternion* q) override { *q = rotation; }
    bool SetRotationQuaternion(const nQuaternion& q) override {
        rotation = q;
        ++rotation_writes;
        return true;
    }

    float channels[kChannelIdCount] = {};
    int writes[kChannelIdCount] = {};
    nQuaternion rotation;
    int rotation_writes = 0;
};

} // namespace scenetest
