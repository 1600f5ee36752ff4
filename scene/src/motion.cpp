// Motions, their channels and rotation tracks.
#include "scene/motion.h"

#include "foundation/log.h"
#include "keyframes.h"

#include <cstring>
#include <new>

namespace {

// Indexed by channel id, so the order of the names must follow the order of the ids. Slot 0 holds
// no name, which is why both lookups below leave out id 0. A name missing at the end would leave a
// null entry for the search to compare against.
constexpr const char* kChannelNames[kChannelIdCount] = {
    nullptr,     "PositionX", "PositionY", "PositionZ", "RotationX", "RotationY", "RotationZ",
    "ScaleX",    "ScaleY",    "ScaleZ",    "PivotX",    "PivotY",    "PivotZ",    "DiffuseR",
    "DiffuseG",  "DiffuseB",  "SpecularR", "SpecularG", "SpecularB", "DiffuseI",  "SpecularI",
    "ConeAngle", "EdgeAngle", "Alpha",     "Zoom",      "Range",     "FogStart",  "FogEnd",
    "FogR",      "FogG",      "FogB"};

} // namespace

const char* GetMotionChannelName(int32_t id) {
    return id > 0 && id < kChannelIdCount ? kChannelNames[id] : nullptr;
}

// An exact, case-sensitive search. It starts at 1 because strcmp must not be given the null in
// slot 0.
int32_t GetMotionChannelId(const char* name) {
    if (!name) return kMotionChannelNone;
    for (int32_t id = 1; id < kChannelIdCount; ++id)
        if (std::strcmp(name, kChannelNames[id]) == 0) return id;
    return kMotionChannelNone;
}

size_t nMotionChannel::GetMemorySize() const {
    return sizeof(nMotionChannel) + GetKnotCount() * sizeof(nCurvePoint);
}

// ---------------------------------------------------------------------------
// nQuaternionTrack

nQuaternionTrack::nQuaternionTrack() { m_keys.Resize(nQuaternionKeyArray::kInitialCapacity); }

// The track owns its keys, so they are deleted before the pointer array is freed. The cached
// segment goes too, since it indexes the old keys.
void nQuaternionTrack::Clear() {
    for (uint32_t i = 0; i < m_keys.GetCount(); ++i) delete m_keys.At(i);
    m_keys.Free();
    m_cached_index = -1;
}

// Takes ownership even on failure, so a caller must not delete the key afterwards. Nothing is
// sorted here: Evaluate expects rising times, so keys must be appended in that order.
bool nQuaternionTrack::Append(nQuaternionKey* key) {
    if (m_keys.Append(key)) return true;
    delete key;
    return false;
}

// A key goes after those with the same time: inserting 1 into times 0, 1, 1, 2 puts it at index 3.
// The negated comparison also sends a NaN time to the end.
bool nQuaternionTrack::InsertSorted(nQuaternionKey* key) {
    if (!key) return false;
    uint32_t index = 0;
    while (index < m_keys.GetCount() && !(m_keys.At(index)->time > key->time)) ++index;
    if (m_keys.InsertAt(index, key)) return true;
    delete key;
    return false;
}

size_t nQuaternionTrack::GetMemorySize() const {
    return sizeof(nQuaternionTrack) + m_keys.GetCount() * sizeof(nQuaternionKey);
}

void nQuaternionTrack::Evaluate(float t, nQuaternion* out, int32_t mode, float start, float end) {
    if (!out) return;
    const int32_t count = static_cast<int32_t>(m_keys.GetCount());
    if (count == 0) {
        *out = nQuaternion();
        return;
    }
    const nQuaternionKey& first = *m_keys.At(0);
    const nQuaternionKey& last = *m_keys.At(static_cast<uint32_t>(count - 1));
    // Rotations wrap like curves but take no offset per cycle.
    const keyframes::Wrapped w = keyframes::Place(t, mode, first.time, last.time, start, end);
    if (w.reset) {
        *out = nQuaternion();
        return;
    }
    t = w.t;
    // These two clamps leave only times strictly between the first and last key, so the segment
    // found below has a key after it. A track with one key is answered here as well.
    if (t <= first.time) {
        *out = first.rotation;
        return;
    }
    if (t >= last.time) {
        *out = last.rotation;
        return;
    }
    // The segment found last time is handed to the search and then replaced by the new one, so
    // evaluating changes the track's state.
    const int32_t i = keyframes::FindSegment(count, m_cached_index, t, true, [this](int32_t k) {
        return m_keys.At(static_cast<uint32_t>(k))->time;
    });
    m_cached_index = i;
    const nQuaternionKey& a = *m_keys.At(static_cast<uint32_t>(i));
    const nQuaternionKey& b = *m_keys.At(static_cast<uint32_t>(i + 1));
    // Fraction of the way from a to b: keys at 2 and 4 with t at 2.5 give 0.25.
    const float u = (t - a.time) / (b.time - a.time);
    *out = nQuaternion::Slerp(u, a.rotation, b.rotation).Normalize();
}

// ---------------------------------------------------------------------------
// nMotion

nMotion::nMotion(const char* name) : m_name(name) {}

nMotion::~nMotion() {
    for (auto* node = m_channels.GetHead(); node; node = node->next) delete node->item;
    m_channels.Clear();
}

// The motion owns the channel it returns. kMotionChannelNone is accepted for a channel whose id is
// filled in later, as loading does.
nMotionChannel* nMotion::AddChannel(int32_t id) {
    // Ids index per-channel tables while motions play.
    if (id < 0 || id >= kChannelIdCount) {
        *g_log << "[!] "
               << "Channel id " << id << " is outside the channel table.\n";
        return nullptr;
    }
    auto* channel = new (std::nothrow) nMotionChannel(id);
    if (channel && m_channels.InsertAfter(channel)) return channel;
    // Reached when either the allocation or the list insertion failed; deleting null does nothing.
    delete channel;
    *g_log << "[!] "
           << "Could not allocate channel.\n";
    return nullptr;
}

// Stops at the first failure without undoing earlier work: if the third of five fails, two new
// channels remain.
bool nMotion::AddChannels(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!AddChannel(kMotionChannelNone)) return false;
    return true;
}

// With duplicate ids this returns the first match, while the triplet methods below use the last.
nMotionChannel* nMotion::FindChannel(int32_t id) const {
    for (auto* node = m_channels.GetHead(); node; node = node->next)
        if (node->item->GetId() == id) return node->item;
    return nullptr;
}

nMotionChannel* nMotion::GetChannel(uint32_t index) const { return m_channels.GetAtIndex(index); }

// Each non-null argument must point to room for three pointers, in x, y, z order. Axes without a
// channel come back null.
void nMotion::GetTransformChannels(nMotionChannel** position, nMotionChannel** rotation,
                                   nMotionChannel** scale) const {
    nMotionChannel** const triplets[3] = {position, rotation, scale};
    for (nMotionChannel** triplet : triplets)
        if (triplet) triplet[0] = triplet[1] = triplet[2] = nullptr;
    for (auto* node = m_channels.GetHead(); node; node = node->next) {
        const int32_t id = node->item->GetId();
        if (id < kChannelPositionX || id > kChannelScaleZ) continue;
        // The transform ids run in threes from 1, so RotationY, id 5, gives (5 - 1) / 3 = 1 for
        // rotation and (5 - 1) % 3 = 1 for its y slot.
        nMotionChannel** triplet = triplets[(id - 1) / 3];
        if (triplet) triplet[(id - 1) % 3] = node->item;
    }
}

bool nMotion::GetTimeRange(float* start, float* end) const {
    if (!m_channels.GetCount()) return false;
    float low = 0.0f, high = 0.0f;
    bool first = true;
    for (auto* node = m_channels.GetHead(); node; node = node->next) {
        float s, e;
        node->item->GetTimeRange(&s, &e);
        // The first channel seeds both ends. Otherwise a motion running from 2 to 5 would report a
        // start of 0.
        if (first || s < low) low = s;
        if (first || e > high) high = e;
        first = false;
    }
    if (start) *start = low;
    if (end) *end = high;
    return true;
}

// Measured from time zero, not from the first key: channels running from 2 to 5 give 5. End times
// below zero count as 0.
float nMotion::GetLength() const {
    float length = 0.0f;
    for (auto* node = m_channels.GetHead(); node; node = node->next)
        if (node->item->GetEndTime() > length) length = node->item->GetEndTime();
    return length;
}

// Components without a channel keep the value the caller put in out, so it should hold the
// defaults beforehand.
void nMotion::EvaluateTriplet(int32_t first_id, float t, nVector* out, int32_t mode) {
    if (!out) return;
    nMotionChannel* last[3] = {nullptr, nullptr, nullptr};
    for (auto* node = m_channels.GetHead(); node; node = node->next) {
        const int32_t k = node->item->GetId() - first_id;
        if (k >= 0 && k < 3) last[k] = node->item;
    }
    float* const components[3] = {&out->x, &out->y, &out->z};
    for (int k = 0; k < 3; ++k)
        if (last[k]) last[k]->Evaluate(t, components[k], mode);
}

void nMotion::EvaluatePosition(float t, nVector* out, int32_t mode) {
    EvaluateTriplet(kChannelPositionX, t, out, mode);
}

void nMotion::EvaluateRotation(float t, nVector* out, int32_t mode) {
    EvaluateTriplet(kChannelRotationX, t, out, mode);
}

size_t nMotion::GetMemorySize() const {
    // The track is a member and its own size already includes the object, so that part is
    // subtracted to avoid counting it twice.
    size_t size = sizeof(nMotion) - sizeof(nQuaternionTrack) + m_track.GetMemorySize();
    for (auto* node = m_channels.GetHead(); node; node = node->next)
        size += node->item->GetMemorySize();
    return size;
}

// Each channel is optimized again until a pass removes nothing, since one removal can make another
// possible. Passes removing 5, 2 and 0 keys add 7 to the total.
int32_t nMotion::ReduceKeys(float tolerance) {
    int32_t total = 0;
    for (auto* node = m_channels.GetHead(); node; node = node->next)
        for (int32_t removed; (removed = node->item->Optimize(tolerance)) > 0;) total += removed;
    return total;
}
