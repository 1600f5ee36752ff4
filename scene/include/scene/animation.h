// The animation player: motion playback on anything with animatable
// channels.
//
// A player owns its motions and keeps a list of animation sources, each one
// playing instance of a motion with a clock, a clock scale and a weight that
// can fade toward a target. Once a frame, Evaluate advances the sources and
// blends them into the target through four virtual channel operations that
// the target implements (a managed item: position, rotation and scale).
// Sources are shared: scripts keep the ones they started in lists of their
// own, and a source outlives the player that played it for as long as such a
// list holds it.
#pragma once

#include "foundation/containers.h"
#include "foundation/quaternion.h"
#include "foundation/shared.h"
#include "scene/motion.h"

#include <cstdint>

class nAnimationPlayer;
class nAnimationSourceList;

// One playing instance of something animated.
class nAnimationSource : public nSharedObject {
public:
    enum Kind : int32_t { kKindMotion = 0 };

    nAnimationSource() = default;
    ~nAnimationSource() override = default;
    nAnimationSource(const nAnimationSource&) = delete;
    nAnimationSource& operator=(const nAnimationSource&) = delete;

    // One frame of dt seconds: the fade, then the clock.
    virtual void Advance(float dt) = 0;
    // Blends the source's channels into the player.
    virtual void ApplyChannels(nAnimationPlayer* player) = 0;
    // The source's rotation; false (q untouched) when it has none.
    virtual bool EvaluateRotation(nQuaternion* q) = 0;
    // Finished playing (never for a looping source).
    virtual bool IsDone() const { return false; }

    // Fades the weight to target (at least 0) over time seconds; a time of
    // 0 or less sets it at once.
    void SetWeight(float target, float time);
    // Fades to 0 over time seconds and marks the source for removal.
    void FadeOut(float time);

    int32_t GetKind() const { return m_kind; }
    float GetClock() const { return m_clock; }
    void SetClock(float seconds) { m_clock = seconds; }
    float GetClockScale() const { return m_clock_scale; }
    void SetClockScale(float scale) { m_clock_scale = scale; }
    float GetWeight() const { return m_weight; }
    float GetTargetWeight() const { return m_target_weight; }
    float GetWeightRate() const { return m_weight_rate; }
    bool GetRemoveWhenFaded() const { return m_remove_when_faded; }
    void SetRemoveWhenFaded(bool remove) { m_remove_when_faded = remove; }
    // The script list the source registered itself in when it was made;
    // null once that list has let go of it.
    nAnimationSourceList* GetOwningList() const { return m_owning_list; }

protected:
    // The body of Advance.
    void Update(float dt);
    void SetOwningList(nAnimationSourceList* list) { m_owning_list = list; }

private:
    friend class nAnimationSourceList;

    int32_t m_kind = kKindMotion;
    float m_clock = 0.0f;
    float m_clock_scale = 1.0f;
    float m_weight = 0.0f;
    float m_target_weight = 1.0f;
    float m_weight_rate = 0.0f;
    bool m_remove_when_faded = false;
    nAnimationSourceList* m_owning_list = nullptr;
};

// Sources, each held by one strong reference; removing a source releases
// it. The player's list and the lists handed to scripts are of this type, so
// a source may be in two lists at once.
class nAnimationSourceList {
public:
    using Holder = nSharedPtr<nAnimationSource>;
    using Node = nListNode<Holder*>;

    nAnimationSourceList() = default;
    // Releases every source.
    ~nAnimationSourceList() { Clear(); }
    nAnimationSourceList(const nAnimationSourceList&) = delete;
    nAnimationSourceList& operator=(const nAnimationSourceList&) = delete;

    // Takes a reference at the end of the list; false for null or when
    // memory is exhausted.
    bool Append(nAnimationSource* source);
    // Releases the source held by a node of this list; returns the next node.
    Node* RemoveNode(Node* node);
    // Releases the first holding of a source; false when it is not here.
    bool Remove(nAnimationSource* source);
    // Releases every source.
    void Clear();

    uint32_t GetCount() const { return m_sources.GetCount(); }
    Node* GetHead() const { return m_sources.GetHead(); }
    // The source at a list index, or null.
    nAnimationSource* GetSource(uint32_t index) const;
    bool Contains(const nAnimationSource* source) const;

    // The operations scripts apply to every source of a list, in order.
    float GetClock() const;
    void SetClock(float seconds);
    void SetClockScale(float scale);
    void SetWeight(float target, float time);
    void FadeOut(float time);
    // The loop range and loop mode of every motion source.
    void SetLoop(float start, float end);
    void SetLoopMode(int32_t mode);

private:
    void Release(Node* node);

    nList<Holder*> m_sources;
};

// Plays one motion over a time range with a loop mode.
class nMotionAnimationSource : public nAnimationSource {
public:
    // Loop mode from the motion, range from its channels (the curve
    // sentinels when it has none). With a list, the source registers in it.
    nMotionAnimationSource(nMotion* motion, nAnimationSourceList* list);
    ~nMotionAnimationSource() override = default;

    void Advance(float dt) override;
    void ApplyChannels(nAnimationPlayer* player) override;
    bool EvaluateRotation(nQuaternion* q) override;
    // Done once a non-looping source's clock has left its range in the
    // direction it plays; always without a motion.
    bool IsDone() const override;

    // The motion played, or null once its owner has deleted it.
    nMotion* GetMotion() const { return m_motion.Get(); }
    int32_t GetLoopMode() const { return m_loop_mode; }
    void SetLoopMode(int32_t mode) { m_loop_mode = mode; }
    float GetRangeStart() const { return m_range_start; }
    float GetRangeEnd() const { return m_range_end; }
    // Not clamped: the evaluation clamps the range to each curve's knots.
    void SetRange(float start, float end) {
        m_range_start = start;
        m_range_end = end;
    }

private:
    // Weak: the motion belongs to a player, and a source held by a script
    // list may outlive both.
    nWeakPtr<nMotion> m_motion;
    int32_t m_loop_mode;
    float m_range_start = kCurveRangeFirst;
    float m_range_end = kCurveRangeLast;
};

// Motion playback: the motions of a target and the sources playing them.
class nAnimationPlayer {
public:
    // Weights stop counting for the rotation blend at or below this.
    static constexpr float kRotationThreshold = 0.01f;

    nAnimationPlayer() = default;
    nAnimationPlayer(const nAnimationPlayer&) = delete;
    nAnimationPlayer& operator=(const nAnimationPlayer&) = delete;

    // The channel interface a target implements; the player's own bodies
    // have no channels (false) and the identity rotation.
    virtual bool GetChannel(int32_t id, float* value);
    virtual bool SetChannel(int32_t id, float value);
    virtual void GetRotationQuaternion(nQuaternion* q);
    virtual bool SetRotationQuaternion(const nQuaternion& q);
    // Stops the sources, then deletes the motions.
    virtual ~nAnimationPlayer();

    // The first motion of a name, or null.
    nMotion* FindMotion(const char* name) const;
    // A new source playing motion (null for a null motion), registered in
    // list when one is given, then added with AddSource.
    nMotionAnimationSource* PlayMotion(nMotion* motion, nAnimationSourceList* list, float fade,
                                       bool additive, float weight);
    // Unless additive, fades every playing source out over fade seconds;
    // fades the new source in to weight (at least 0) and appends it.
    nAnimationSource* AddSource(nAnimationSource* source, float fade, bool additive, float weight);
    // Advances every source by dt seconds, drops those faded out, blends the
    // rotations of the sources that have one and then every source's
    // channels into the target. Allocates nothing.
    void Evaluate(float dt);
    // Lets go of every source (script lists keep theirs).
    void StopMotions();
    bool IsPlaying() const { return m_sources.GetCount() > 0; }
    // Every source is done; true with none.
    bool IsMotionDone() const;

    nAnimationSourceList& GetSourceList() { return m_sources; }
    nList<nMotion*>& GetMotionList() { return m_motions; }
    const nList<nMotion*>& GetMotionList() const { return m_motions; }
    // The motion at a list index, or null.
    nMotion* GetMotion(uint32_t index) const { return m_motions.GetAtIndex(index); }
    // Appends a motion; the player owns it either way (one that cannot be
    // stored is deleted).
    bool AddMotion(nMotion* motion);
    // Unlinks a motion without deleting it; the caller owns it again.
    void RemoveMotion(nMotion* motion);

    // The weighted write of a source: the first write of a frame to a channel
    // sets it, later ones blend in by weight. Only while Evaluate runs, and
    // only for the ids of the channel table.
    void BlendChannel(int32_t id, float value, float weight);

    // <MotionPlayer>: appends the motions read.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // Null when there is nothing to write or the tag cannot be made.
    nMetaTag* SaveToTag(nMetaFile* document) const;

protected:
    // A source was added: the player has something to evaluate.
    virtual void OnSourceAdded() {}

private:
    nList<nMotion*> m_motions;
    nAnimationSourceList m_sources;
    // The weight already blended into each channel this frame; points at
    // Evaluate's own table while it runs, null otherwise.
    float* m_channel_weights = nullptr;
};
