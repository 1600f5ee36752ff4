// The <Motion>, <Channel>, <QChannel> and <MotionPlayer> tags.
#include "doc_util.h"
#include "foundation/log.h"
#include "scene/animation.h"
#include "scene/motion.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

using docutil::AddChild;
using docutil::Named;

namespace {

// Five 32-bit floats of 4 bytes each. The offsets read in LoadFromTag and the writes in SaveToTag
// both depend on this layout.
constexpr uint32_t kKeyRecord = 20; // time, x, y, z, w

// Serves both directions, name to mode on load and mode to name on save. kLoopConstant has no
// entry, so it is the mode left in place when no name matches.
const struct {
    const char* name;
    int32_t mode;
} kLoopModes[] = {{"Repeat", kLoopRepeat},
                  {"Reset", kLoopReset},
                  {"Oscillate", kLoopOscillate},
                  {"OffsetAndRepeat", kLoopOffsetRepeat}};

// Rotations are stored as unit quaternions; a key that has no direction
// (zero, infinite or NaN) becomes the identity.
nQuaternion UnitRotation(const nQuaternion& q) {
    const nQuaternion n = q.Normalize();
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z) || !std::isfinite(n.w))
        return nQuaternion();
    return n;
}

// "time:x,y,z,w"; false when a number is missing.
bool ParseKey(const char* text, float values[5]) {
    const char* begin = text;
    for (int i = 0; i < 5; ++i) {
        const char* end = FindChar(begin, i == 0 ? ':' : ',');
        // An empty field fails, and so does text that ends before the fifth number: "0.5:0,0,1"
        // runs out at the fourth. The last number may end at a comma or at the end of the text, so
        // whatever follows a fifth number and its comma is ignored.
        if (end == begin || (i < 4 && !*end)) return false;
        values[i] = StringToFloat(begin, end);
        if (*end) begin = end + 1;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// <QChannel>

bool nQuaternionTrack::LoadFromTag(nMetaFile* /*document*/, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "QChannel",
                         "Could not parse motion quaternion channel. Root tag id is incorrect"))
        return false;
    // Loading replaces the keys. This comes after the root check, so a wrong tag leaves the old
    // track as it was.
    Clear();
    bool nan_times = false;
    // Both key formats go through here, so times and rotations get the same treatment. Keys are
    // appended in document order without sorting, and one that cannot be allocated is left out.
    const auto add = [&](float time, const nQuaternion& q) {
        auto* key =
            new (std::nothrow) nQuaternionKey(docutil::KeyTime(time, &nan_times), UnitRotation(q));
        if (key) Append(key);
    };
    bool result = true;
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        if (Named(child, "BinaryKeys")) {
            docutil::Block block;
            // A block that cannot be read is passed over and does not make the load fail.
            if (!docutil::ReadBlock(child, &block)) continue;
            // Counts whole records only: 50 bytes hold 2 keys, with 10 bytes left over. If the tag
            // announces 3, the shortfall is logged and the 2 are loaded.
            const uint32_t present = block.length / kKeyRecord;
            const uint32_t count = static_cast<uint32_t>(block.count);
            if (present < count)
                *g_log << "[*] "
                       << "Quaternion key block holds " << present << " of " << block.count
                       << " keys.\n";
            // Bounded by both the announced count and the records present, so reads stay inside
            // the block.
            for (uint32_t i = 0; i < count && i < present; ++i) {
                const uint8_t* p = block.data + i * kKeyRecord;
                add(docutil::GetF32(p),
                    nQuaternion(docutil::GetF32(p + 4), docutil::GetF32(p + 8),
                                docutil::GetF32(p + 12), docutil::GetF32(p + 16)));
            }
        } else if (Named(child, "Keys")) {
            nMetaTagIterator keys;
            while (const nMetaTag* key = child->NextChild(keys)) {
                if (!Named(key, "Key")) continue;
                const char* text = key->GetStringCStr();
                // A key without text is skipped and the rest still load, unlike a malformed one,
                // which ends the whole load below.
                if (!text) {
                    *g_log << "[*] "
                           << "Invalid key tag while parsing quaternion channel.\n";
                    continue;
                }
                float v[5];
                if (!ParseKey(text, v)) {
                    *g_log << "[*] "
                           << "Mangled keyframe tag while parsing quaternion channel.\n";
                    // This break leaves only the inner loop; the test of result after it ends the
                    // outer one. Keys added up to this point stay in the track, although the load
                    // reports failure.
                    result = false;
                    break;
                }
                add(v[0], nQuaternion(v[1], v[2], v[3], v[4]));
            }
            if (!result) break;
        } else {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <QChannel>.\n";
        }
    }
    // Also runs after a malformed key, over the keys that were kept.
    docutil::WarnAboutTimes("Quaternion key", nan_times, m_keys.GetCount(),
                            [this](uint32_t i) { return m_keys.At(i)->time; });
    return result;
}

// Keys are written only in the binary form, even if they were read as text. An empty track gives a
// bare QChannel tag, which loads back as an empty track.
nMetaTag* nQuaternionTrack::SaveToTag(nMetaFile* /*document*/) const {
    nMetaTag* root =
        docutil::NewRoot("QChannel", "Could not create quaternion channel root tag to serialize.");
    const uint32_t count = m_keys.GetCount();
    if (!root || !count) return root;
    std::vector<uint8_t> data(static_cast<size_t>(count) * kKeyRecord);
    uint8_t* p = data.data();
    for (uint32_t i = 0; i < count; ++i) {
        const nQuaternionKey& key = *m_keys.At(i);
        // The order must match the offsets used in LoadFromTag: time first, then x, y, z, w.
        for (float v : {key.time, key.rotation.x, key.rotation.y, key.rotation.z, key.rotation.w})
            p = docutil::PutF32(p, v);
    }
    AddChild(root, docutil::NewBlockTag("BinaryKeys", static_cast<int32_t>(count), data.data(),
                                        static_cast<int32_t>(data.size())));
    return root;
}

// ---------------------------------------------------------------------------
// <Channel>

bool nMotionChannel::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Channel",
                         "Could not parse motion channel. Root tag id is incorrect"))
        return false;
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        // Curve and Id may come in either order, since neither depends on the other.
        if (Named(child, "Curve")) {
            nCurve::LoadFromTag(document, child);
        } else if (Named(child, "Id")) {
            const char* text = docutil::TextOf(child);
            const int32_t id = GetMotionChannelId(text);
            // An unknown name leaves the id as it was, which is kMotionChannelNone for the
            // channels nMotion creates while loading. The curve is kept either way, and the load
            // still succeeds.
            if (id != kMotionChannelNone)
                m_id = id;
            else
                *g_log << "[*] "
                       << "Unknown channel id '" << text << "'.\n";
        } else {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <Channel>.\n";
        }
    }
    return true;
}

nMetaTag* nMotionChannel::SaveToTag(nMetaFile* document) const {
    nMetaTag* root = docutil::NewRoot("Channel", "Could not create channel root tag to serialize.");
    if (!root) return nullptr;
    AddChild(root, nCurve::SaveToTag(document));
    // An id without a name is logged and the Id tag left out, so the channel loads back with its
    // curve but no id.
    if (const char* name = GetMotionChannelName(m_id))
        AddChild(root, nMetaTag::nMetaTagString("Id", name));
    else
        *g_log << "[*] "
               << "Unknown motion channel type (" << m_id << ").\n";
    return root;
}

// ---------------------------------------------------------------------------
// <Motion>

bool nMotion::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "Motion", "Could not parse motion, root tag id is incorrect"))
        return false;
    // Both settings return to their defaults first, so a tag that is absent does not leave an
    // earlier value behind. Channels found below are added to those already in the list, while a
    // QChannel tag replaces the keys of the track.
    m_use_quaternion = false;
    m_loop_mode = kLoopConstant;
    bool has_loop_mode = false;
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        if (Named(child, "Id")) {
            // A value of another type leaves the name given at construction.
            if (child->GetValueType() == kVariantString)
                m_name.Assign(child->GetValue().GetStringValue());
        } else if (Named(child, "UseQuaternion")) {
            m_use_quaternion = child->GetBool();
        } else if (Named(child, "QChannel")) {
            m_track.LoadFromTag(document, child);
        } else if (Named(child, "LoopMode")) {
            // Set even when the name matches no mode. The motion then stays at kLoopConstant and
            // the fallback to the curves is not used.
            has_loop_mode = true;
            const char* text = docutil::TextOf(child);
            for (const auto& mode : kLoopModes)
                if (std::strcmp(text, mode.name) == 0) m_loop_mode = mode.mode;
        } else if (Named(child, "Channel")) {
            // The id is not known yet; the channel takes it from its own Id tag.
            if (nMotionChannel* channel = AddChannel(kMotionChannelNone))
                channel->LoadFromTag(document, child);
        } else {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <Motion>.\n";
        }
    }
    // Older documents keep the loop mode only in their curves.
    if (!has_loop_mode)
        for (auto* node = m_channels.GetHead(); node; node = node->next)
            if (node->item->GetPostBehavior() != kLoopConstant) {
                // The first channel whose curve does not end in constant behavior decides for the
                // whole motion.
                m_loop_mode = node->item->GetPostBehavior();
                break;
            }
    return true;
}

nMetaTag* nMotion::SaveToTag(nMetaFile* document) const {
    nMetaTag* root = docutil::NewRoot("Motion", "Could not create managed root tag to serialize.");
    if (!root) return nullptr;
    // A name without a string is written as empty text, so the Id tag is still produced.
    AddChild(root, nMetaTag::nMetaTagString("Id", m_name.CStr() ? m_name.CStr() : ""));
    // kLoopConstant matches no entry, so no LoopMode tag is written for it.
    for (const auto& mode : kLoopModes)
        if (mode.mode == m_loop_mode)
            AddChild(root, nMetaTag::nMetaTagString("LoopMode", mode.name));
    AddChild(root, nMetaTag::nMetaTagBool("UseQuaternion", m_use_quaternion));
    // Written whether or not quaternions are in use, so the rotation keys survive a save with the
    // flag off.
    AddChild(root, m_track.SaveToTag(document));
    for (auto* node = m_channels.GetHead(); node; node = node->next)
        AddChild(root, node->item->SaveToTag(document));
    return root;
}

// ---------------------------------------------------------------------------
// <MotionPlayer>

bool nAnimationPlayer::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!docutil::IsRoot(tag, "MotionPlayer",
                         "Could not parse motion player. Root tag id is incorrect"))
        return false;
    nMetaTagIterator it;
    while (const nMetaTag* child = tag->NextChild(it)) {
        if (Named(child, "Motions")) {
            nMetaTagIterator motions;
            while (const nMetaTag* motion_tag = child->NextChild(motions)) {
                if (!Named(motion_tag, "Motion")) {
                    *g_log << "[*] "
                           << "Unknown tag '" << motion_tag->GetName() << "' in <Motions>.\n";
                    continue;
                }
                // The placeholder name lasts only until a string Id is read from the tag.
                auto* motion = new (std::nothrow) nMotion("NewMotion");
                if (!motion) continue;
                // The result is not checked: a motion joins the player with whatever could be read
                // from its tag.
                motion->LoadFromTag(document, motion_tag);
                AddMotion(motion);
            }
        } else if (!Named(child, "Flag")) {
            *g_log << "[*] "
                   << "Unknown tag '" << child->GetName() << "' in <MotionPlayer>.\n";
        }
    }
    return true;
}

nMetaTag* nAnimationPlayer::SaveToTag(nMetaFile* document) const {
    nMetaTag* root =
        docutil::NewRoot("MotionPlayer", "Could not create managed root tag to serialize.");
    if (!root) return nullptr;
    nMetaTag* motions = nMetaTag::nMetaTagNamed("Motions");
    // The container is attached before it is filled, so motions are serialized only once there is
    // a tree to hold them.
    if (AddChild(root, motions))
        for (auto* node = m_motions.GetHead(); node; node = node->next)
            AddChild(motions, node->item->SaveToTag(document));
    // A player without motions still has its empty Motions tag here. No children means the
    // container could not be attached, so the caller gets null rather than a hollow tag.
    if (!root->GetChildCount()) {
        delete root;
        return nullptr;
    }
    return root;
}
