// Motions: named sets of animated channels (each a curve) with an optional
// track of rotation quaternions and a loop mode; stored as <Motion>,
// <Channel> and <QChannel>.
#pragma once

#include "foundation/containers.h"
#include "foundation/quaternion.h"
#include "foundation/shared.h"
#include "foundation/strings.h"
#include "foundation/vector.h"
#include "scene/curve.h"

#include <cstddef>
#include <cstdint>

// The animatable properties. Managed items apply 1-9; the others are read,
// kept and written.
enum nMotionChannelId : int32_t {
    kMotionChannelNone = 0, // named apart from the texture-stage channel
    kChannelPositionX = 1,
    kChannelPositionY = 2,
    kChannelPositionZ = 3,
    kChannelRotationX = 4, // euler angles, radians
    kChannelRotationY = 5,
    kChannelRotationZ = 6,
    kChannelScaleX = 7,
    kChannelScaleY = 8,
    kChannelScaleZ = 9,
    kChannelPivotX = 10,
    kChannelPivotY = 11,
    kChannelPivotZ = 12,
    kChannelDiffuseR = 13,
    kChannelDiffuseG = 14,
    kChannelDiffuseB = 15,
    kChannelSpecularR = 16,
    kChannelSpecularG = 17,
    kChannelSpecularB = 18,
    kChannelDiffuseI = 19,
    kChannelSpecularI = 20,
    kChannelConeAngle = 21,
    kChannelEdgeAngle = 22,
    kChannelItemAlpha = 23, // named apart from the pixel-format channel
    kChannelZoom = 24,
    kChannelRange = 25,
    kChannelFogStart = 26,
    kChannelFogEnd = 27,
    kChannelFogR = 28,
    kChannelFogG = 29,
    kChannelFogB = 30,
    // Ids 0 to 30: the size of a table indexed by channel id.
    kChannelIdCount = 31,
};

// The document name of a channel id ("PositionX" ...); null outside 1-30.
const char* GetMotionChannelName(int32_t id);
// The id of a document name, matched exactly; 0 when unknown.
int32_t GetMotionChannelId(const char* name);

// One animated value of a motion.
class nMotionChannel : public nCurve {
public:
    explicit nMotionChannel(int32_t id = kMotionChannelNone) : m_id(id) {}
    size_t GetMemorySize() const override;
    ~nMotionChannel() override = default;

    int32_t GetId() const { return m_id; }
    void SetId(int32_t id) { m_id = id; }

    // <Channel>: the <Curve> and the "Id" text.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document) const;

private:
    int32_t m_id;
};

struct nQuaternionKey {
    float time = 0.0f;
    nQuaternion rotation; // identity by default

    nQuaternionKey() = default;
    explicit nQuaternionKey(float time_, const nQuaternion& rotation_ = nQuaternion())
        : time(time_), rotation(rotation_) {}
};

// The keys of a rotation track, with insertion at an index.
class nQuaternionKeyArray : public nArray<nQuaternionKey*> {
public:
    bool InsertAt(uint32_t index, nQuaternionKey* key) {
        return InsertSlot(index, key, GetCapacity() ? 2 * GetCapacity() : kInitialCapacity, true);
    }
    nQuaternionKey* At(uint32_t index) const { return static_cast<nQuaternionKey*>(SlotAt(index)); }

    static constexpr uint32_t kInitialCapacity = 16;
};

// Rotation keys, slerped between.
class nQuaternionTrack {
public:
    nQuaternionTrack();
    ~nQuaternionTrack() { Clear(); }
    nQuaternionTrack(const nQuaternionTrack&) = delete;
    nQuaternionTrack& operator=(const nQuaternionTrack&) = delete;

    // Deletes every key.
    void Clear();
    // Inserts after the keys of equal or smaller time; the track owns the key
    // either way (one that cannot be stored is deleted).
    bool InsertSorted(nQuaternionKey* key);
    uint32_t GetKeyCount() const { return m_keys.GetCount(); }
    // Null past the end.
    nQuaternionKey* GetKey(uint32_t index) const {
        return index < m_keys.GetCount() ? m_keys.At(index) : nullptr;
    }
    // The rotation at t with a loop mode and a range (the sentinels of
    // curves); the identity without keys.
    void Evaluate(float t, nQuaternion* out, int32_t mode = kLoopConstant,
                  float start = kCurveRangeFirst, float end = kCurveRangeLast);
    size_t GetMemorySize() const;
    int32_t GetCachedIndex() const { return m_cached_index; }

    // <QChannel>: keys as a little-endian block ("BinaryKeys") or as text
    // ("Keys"); rotations are normalised as they are read.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document) const;

private:
    bool Append(nQuaternionKey* key);

    int32_t m_cached_index = -1;
    nQuaternionKeyArray m_keys;
};

// A named set of channels. Shared only so that the sources playing it can
// see when it is gone: its owner (an animation player, an AI path) deletes
// it directly.
class nMotion : public nSharedObject {
public:
    explicit nMotion(const char* name = nullptr);
    ~nMotion() override;
    nMotion(const nMotion&) = delete;
    nMotion& operator=(const nMotion&) = delete;

    const nString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name.AssignCStr(name); }

    // A new channel at the end of the list; null (with an error line) when
    // the id is outside the channel table or memory is exhausted.
    nMotionChannel* AddChannel(int32_t id);
    // n channels of id 0; false when one cannot be added.
    bool AddChannels(uint32_t n);
    // The first channel of an id, or null.
    nMotionChannel* FindChannel(int32_t id) const;
    // The channel at a list index, or null.
    nMotionChannel* GetChannel(uint32_t index) const;
    const nList<nMotionChannel*>& GetChannels() const { return m_channels; }
    // Fills the given triplets with the channels of ids 1-3, 4-6 and 7-9 (the
    // last channel of an id wins; null where there is none).
    void GetTransformChannels(nMotionChannel** position, nMotionChannel** rotation,
                              nMotionChannel** scale) const;
    // Smallest first-knot and largest last-knot time over the channels; false
    // (the outputs untouched) without channels.
    bool GetTimeRange(float* start, float* end) const;
    // The largest last-knot time, at least 0.
    float GetLength() const;

    bool GetUseQuaternion() const { return m_use_quaternion; }
    void SetUseQuaternion(bool use) { m_use_quaternion = use; }
    nQuaternionTrack& GetQuaternionTrack() { return m_track; }
    const nQuaternionTrack& GetQuaternionTrack() const { return m_track; }
    // Rotation comes from the track: it is switched on and holds keys.
    bool HasQuaternionTrack() const { return m_use_quaternion && m_track.GetKeyCount() > 0; }
    int32_t GetLoopMode() const { return m_loop_mode; }
    void SetLoopMode(int32_t mode) { m_loop_mode = mode; }

    // x, y, z from the last channels of ids 1, 2, 3 (EvaluateRotation: 4, 5,
    // 6) at t with a loop mode; a component without a channel keeps its
    // value.
    void EvaluatePosition(float t, nVector* out, int32_t mode);
    void EvaluateRotation(float t, nVector* out, int32_t mode);

    size_t GetMemorySize() const;
    // Optimize on every channel until a pass removes nothing; the knots
    // removed in all.
    int32_t ReduceKeys(float tolerance);

    // <Motion>: appends the channels read to those the motion has.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    nMetaTag* SaveToTag(nMetaFile* document) const;

private:
    void EvaluateTriplet(int32_t first_id, float t, nVector* out, int32_t mode);

    nString m_name;
    nList<nMotionChannel*> m_channels;
    bool m_use_quaternion = false;
    nQuaternionTrack m_track;
    int32_t m_loop_mode = kLoopConstant;
};
