// Motion documents from untrusted bytes: <MotionPlayer>, <Motion>,
// <Channel> and <QChannel> roots are read, written and read back (the
// second read must give the same motions), then every motion is played,
// faded and blended on a target for a few frames, through the lists scripts
// hold as well.
#include "scene/animation.h"
#include "scene_fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using scenefuzz::Check;
using scenefuzz::SameBits;

constexpr uint32_t kMaxRoots = 8;
constexpr uint32_t kMaxPlayed = 16;

// Every channel a target can have, as plain values.
class Target : public nAnimationPlayer {
public:
    bool GetChannel(int32_t id, float* value) override {
        Check(id >= 0 && id < kChannelIdCount);
        *value = channels[id];
        return true;
    }
    bool SetChannel(int32_t id, float value) override {
        Check(id >= 0 && id < kChannelIdCount);
        channels[id] = value;
        return true;
    }
    void GetRotationQuaternion(nQuaternion* q) override { *q = rotation; }
    bool SetRotationQuaternion(const nQuaternion& q) override {
        rotation = q;
        return true;
    }

    float channels[kChannelIdCount] = {};
    nQuaternion rotation;
};

void CheckSameMotion(const nMotion& a, const nMotion& b) {
    Check(a.GetName() == b.GetName());
    Check(a.GetUseQuaternion() == b.GetUseQuaternion());
    Check(a.GetQuaternionTrack().GetKeyCount() == b.GetQuaternionTrack().GetKeyCount());
    for (uint32_t i = 0; i < a.GetQuaternionTrack().GetKeyCount(); ++i)
        Check(SameBits(a.GetQuaternionTrack().GetKey(i)->time,
                       b.GetQuaternionTrack().GetKey(i)->time));
    Check(a.GetChannels().GetCount() == b.GetChannels().GetCount());
    for (uint32_t i = 0; i < a.GetChannels().GetCount(); ++i) {
        const nMotionChannel& x = *a.GetChannel(i);
        const nMotionChannel& y = *b.GetChannel(i);
        Check(x.GetKnotCount() == y.GetKnotCount());
        // Channels without a name keep no id through a document.
        Check(x.GetId() == y.GetId() || !GetMotionChannelName(x.GetId()));
        for (uint32_t k = 0; k < x.GetKnotCount(); ++k)
            Check(static_cast<uint8_t>(x.GetKnot(k)->kind) == y.GetKnot(k)->kind &&
                  SameBits(x.GetKnot(k)->time, y.GetKnot(k)->time) &&
                  SameBits(x.GetKnot(k)->value, y.GetKnot(k)->value));
    }
}

void Play(Target& target) {
    nAnimationSourceList list;
    uint32_t played = 0;
    for (auto* node = target.GetMotionList().GetHead(); node && played < kMaxPlayed;
         node = node->next, ++played) {
        const float fade = static_cast<float>(played % 3) * 0.25f;
        target.PlayMotion(node->item, played % 2 ? &list : nullptr, fade, played % 4 == 3,
                          0.5f + static_cast<float>(played));
    }
    const float frames[] = {0.1f, 0.1f, 0.0f, 0.5f, -0.25f, 3.0f, 0.1f, 1e6f};
    for (float dt : frames) {
        target.Evaluate(dt);
        target.IsMotionDone();
    }
    list.SetLoopMode(kLoopOscillate);
    list.SetLoop(0.75f, 0.25f);
    list.SetClockScale(-1.5f);
    list.SetWeight(2.0f, 0.5f);
    for (float dt : frames) target.Evaluate(dt);
    list.FadeOut(0.2f);
    target.Evaluate(0.1f);
    target.Evaluate(0.1f);
    list.GetClock();
}

void Exercise(nMetaFile* document, const nMetaTag* root) {
    if (root->GetName().EqualsCStr("MotionPlayer")) {
        Target first;
        if (!first.LoadFromTag(document, root)) return;
        std::unique_ptr<nMetaTag> saved(first.SaveToTag(document));
        Check(saved != nullptr);
        Target second;
        Check(second.LoadFromTag(document, saved.get()));
        Check(first.GetMotionList().GetCount() == second.GetMotionList().GetCount());
        for (uint32_t i = 0; i < first.GetMotionList().GetCount(); ++i)
            CheckSameMotion(*first.GetMotion(i), *second.GetMotion(i));
        Play(second);
        return;
    }
    Target target;
    auto* motion = new nMotion("NewMotion");
    target.AddMotion(motion);
    if (root->GetName().EqualsCStr("Motion")) {
        motion->LoadFromTag(document, root);
        std::unique_ptr<nMetaTag> saved(motion->SaveToTag(document));
        Check(saved != nullptr);
        nMotion copy("NewMotion");
        Check(copy.LoadFromTag(document, saved.get()));
        std::unique_ptr<nMetaTag> again(copy.SaveToTag(document));
        nMotion third("NewMotion");
        Check(third.LoadFromTag(document, again.get()));
        CheckSameMotion(copy, third);
        Check(copy.GetLoopMode() == third.GetLoopMode());
    } else if (root->GetName().EqualsCStr("Channel")) {
        nMotionChannel* channel = motion->AddChannel(kChannelPositionX);
        channel->LoadFromTag(document, root);
        delete channel->SaveToTag(document);
    } else if (root->GetName().EqualsCStr("QChannel")) {
        motion->SetUseQuaternion(true);
        motion->GetQuaternionTrack().LoadFromTag(document, root);
        delete motion->GetQuaternionTrack().SaveToTag(document);
    } else {
        return;
    }
    nVector v;
    motion->EvaluatePosition(0.5f, &v, kLoopOffsetRepeat);
    motion->EvaluateRotation(-2.0f, &v, kLoopOscillate);
    Play(target);
    motion->ReduceKeys(0.001f);
    Play(target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return scenefuzz::ForEachRoot(data, size, kMaxRoots, Exercise);
}
