// Animation sources, their lists and the animation player.
#include "scene/animation.h"

#include <new>

namespace {

// Tells IsDone which modes never finish. A mode not named here, such as kLoopConstant, plays once.
bool IsLooping(int32_t mode) {
    return mode == kLoopRepeat || mode == kLoopOscillate || mode == kLoopOffsetRepeat;
}

} // namespace

// ---------------------------------------------------------------------------
// nAnimationSource

void nAnimationSource::SetWeight(float target, float time) {
    // NaN counts as negative: a weight must stay a number.
    if (!(target >= 0.0f)) target = 0.0f;
    // A time that is zero, negative or NaN sets the weight at once. The rate is cleared too, or a
    // fade still running would go on moving the weight in Update.
    if (!(time > 0.0f)) {
        m_weight = m_target_weight = target;
        m_weight_rate = 0.0f;
        return;
    }
    m_target_weight = target;
    // The rate is linear and starts from the present weight, so a fade can be redirected midway.
    // Going from 1 to 0 over 2 seconds gives -0.5 per second.
    m_weight_rate = (target - m_weight) / time;
}

// The mark lets nAnimationPlayer::Evaluate drop the source once its weight is exactly 0; with a
// time of 0 that happens at the next Evaluate. SetWeight does not take the mark back.
void nAnimationSource::FadeOut(float time) {
    SetWeight(0.0f, time);
    m_remove_when_faded = true;
}

void nAnimationSource::Update(float dt) {
    if (m_weight_rate != 0.0f) {
        m_weight += m_weight_rate * dt;
        // A weight that passes its target is cut back to it exactly, so a fade out ends at a true
        // 0, which Evaluate compares for. With weight 0.1, rate -0.5 and dt 0.4 the sum is -0.1
        // and becomes 0.
        if ((m_weight_rate > 0.0f && m_weight > m_target_weight) ||
            (m_weight_rate < 0.0f && m_weight < m_target_weight)) {
            m_weight = m_target_weight;
            m_weight_rate = 0.0f;
        }
    }
    // The clock is neither wrapped nor clamped here. The loop mode is applied to this raw time
    // when a curve is evaluated, and IsDone has to see it run past the range.
    m_clock += dt * m_clock_scale;
}

// ---------------------------------------------------------------------------
// nAnimationSourceList

bool nAnimationSourceList::Append(nAnimationSource* source) {
    if (!source) return false;
    auto* holder = new (std::nothrow) Holder(source);
    if (!holder) return false;
    if (m_sources.InsertAfter(holder)) return true;
    // A holder the list did not take has no other owner, so it goes here together with its hold on
    // the source.
    delete holder;
    return false;
}

void nAnimationSourceList::Release(Node* node) {
    Holder* holder = node->item;
    m_sources.RemoveNode(node);
    // A source can be in two lists at once, a script's and the player's, so only the list it names
    // as its owner clears that name. This reads through the holder and must come before its
    // deletion.
    if ((*holder)->m_owning_list == this) (*holder)->m_owning_list = nullptr;
    // The source may go with the holder.
    delete holder;
}

nAnimationSourceList::Node* nAnimationSourceList::RemoveNode(Node* node) {
    if (!node) return nullptr;
    // Read before Release, because the node is gone afterwards.
    Node* next = node->next;
    Release(node);
    return next;
}

bool nAnimationSourceList::Remove(nAnimationSource* source) {
    for (Node* node = m_sources.GetHead(); node; node = node->next)
        if (node->item->Get() == source) {
            // One entry is taken out and the walk ends, since it could not step on from a released
            // node. A source appended twice stays in once.
            Release(node);
            return true;
        }
    return false;
}

void nAnimationSourceList::Clear() {
    while (Node* node = m_sources.GetHead()) Release(node);
}

nAnimationSource* nAnimationSourceList::GetSource(uint32_t index) const {
    Node* node = m_sources.GetNodeAt(index);
    return node ? node->item->Get() : nullptr;
}

bool nAnimationSourceList::Contains(const nAnimationSource* source) const {
    for (Node* node = m_sources.GetHead(); node; node = node->next)
        if (node->item->Get() == source) return true;
    return false;
}

float nAnimationSourceList::GetClock() const {
    // The first source's clock answers for the whole list; the others may differ if they were
    // added at another time.
    const Node* head = m_sources.GetHead();
    return head ? (*head->item)->GetClock() : 0.0f;
}

void nAnimationSourceList::SetClock(float seconds) {
    for (Node* node = m_sources.GetHead(); node; node = node->next)
        (*node->item)->SetClock(seconds);
}

void nAnimationSourceList::SetClockScale(float scale) {
    for (Node* node = m_sources.GetHead(); node; node = node->next)
        (*node->item)->SetClockScale(scale);
}

void nAnimationSourceList::SetWeight(float target, float time) {
    for (Node* node = m_sources.GetHead(); node; node = node->next)
        (*node->item)->SetWeight(target, time);
}

void nAnimationSourceList::FadeOut(float time) {
    for (Node* node = m_sources.GetHead(); node; node = node->next) (*node->item)->FadeOut(time);
}

void nAnimationSourceList::SetLoop(float start, float end) {
    for (Node* node = m_sources.GetHead(); node; node = node->next)
        if ((*node->item)->GetKind() == nAnimationSource::kKindMotion)
            static_cast<nMotionAnimationSource*>(node->item->Get())->SetRange(start, end);
}

void nAnimationSourceList::SetLoopMode(int32_t mode) {
    for (Node* node = m_sources.GetHead(); node; node = node->next)
        if ((*node->item)->GetKind() == nAnimationSource::kKindMotion)
            static_cast<nMotionAnimationSource*>(node->item->Get())->SetLoopMode(mode);
}

// ---------------------------------------------------------------------------
// nMotionAnimationSource

nMotionAnimationSource::nMotionAnimationSource(nMotion* motion, nAnimationSourceList* list)
    : m_motion(motion), m_loop_mode(motion ? motion->GetLoopMode() : kLoopConstant) {
    if (motion) motion->GetTimeRange(&m_range_start, &m_range_end);
    // The owner is named only once the list has taken the source; Release clears that name again.
    if (list && list->Append(this)) SetOwningList(list);
}

void nMotionAnimationSource::Advance(float dt) { Update(dt); }

void nMotionAnimationSource::ApplyChannels(nAnimationPlayer* player) {
    nMotion* motion = m_motion.Get();
    if (!motion || !player) return;
    const bool quaternion = motion->HasQuaternionTrack();
    const float weight = GetWeight();
    const float clock = GetClock();
    for (auto* node = motion->GetChannels().GetHead(); node; node = node->next) {
        nMotionChannel* channel = node->item;
        if (!channel->GetKnotCount()) continue;
        const int32_t id = channel->GetId();
        // With a quaternion track the rotation reaches the player through EvaluateRotation.
        // Blending the three angle channels as well would apply it a second time.
        if (quaternion && id >= kChannelRotationX && id <= kChannelRotationZ) continue;
        float value;
        channel->Evaluate(clock, &value, m_loop_mode, m_range_start, m_range_end);
        player->BlendChannel(id, value, weight);
    }
}

// False makes the player leave this source out of the rotation mix, and q is then untouched.
bool nMotionAnimationSource::EvaluateRotation(nQuaternion* q) {
    nMotion* motion = m_motion.Get();
    if (!motion || !q || !motion->HasQuaternionTrack()) return false;
    motion->GetQuaternionTrack().Evaluate(GetClock(), q, m_loop_mode, m_range_start, m_range_end);
    return true;
}

bool nMotionAnimationSource::IsDone() const {
    const nMotion* motion = m_motion.Get();
    if (!motion) return true;
    if (IsLooping(m_loop_mode)) return false;
    float start = m_range_start;
    float end = m_range_end;
    if (start == kCurveRangeFirst || end == kCurveRangeLast) {
        // The sentinels stand for the first and the last key. They are left
        // only for a motion without channels, whose rotation track (if any)
        // is all it plays: a finite end lets such a motion finish.
        const nQuaternionTrack& track = motion->GetQuaternionTrack();
        // Without keys both ends become 0, so a forward source is done as soon as its clock passes
        // 0.
        const uint32_t keys = track.GetKeyCount();
        if (start == kCurveRangeFirst) start = keys ? track.GetKey(0)->time : 0.0f;
        if (end == kCurveRangeLast) end = keys ? track.GetKey(keys - 1)->time : 0.0f;
    }
    // A clock running backwards, or standing still, is measured against the start. The comparisons
    // are strict: in a range of 0 to 2 a forward source is still playing at 2.0 and done at 2.1.
    return GetClockScale() > 0.0f ? GetClock() > end : GetClock() < start;
}

// ---------------------------------------------------------------------------
// nAnimationPlayer

bool nAnimationPlayer::GetChannel(int32_t, float*) { return false; }

// This base player has no channels. Its GetChannel returns false too, which makes BlendChannel
// stop before it would write.
bool nAnimationPlayer::SetChannel(int32_t, float) { return false; }

void nAnimationPlayer::GetRotationQuaternion(nQuaternion* q) {
    if (q) *q = nQuaternion();
}

bool nAnimationPlayer::SetRotationQuaternion(const nQuaternion&) { return false; }

nAnimationPlayer::~nAnimationPlayer() {
    // The sources refer to the motions deleted below, so they have to go first.
    StopMotions();
    for (auto* node = m_motions.GetHead(); node; node = node->next) delete node->item;
    m_motions.Clear();
}

nMotion* nAnimationPlayer::FindMotion(const char* name) const {
    for (auto* node = m_motions.GetHead(); node; node = node->next)
        if (CompareStrings(node->item->GetName().CStr(), name) == 0) return node->item;
    return nullptr;
}

nMotionAnimationSource* nAnimationPlayer::PlayMotion(nMotion* motion, nAnimationSourceList* list,
                                                     float fade, bool additive, float weight) {
    if (!motion) return nullptr;
    auto* source = new (std::nothrow) nMotionAnimationSource(motion, list);
    if (!source) return nullptr;
    // Held while it is handed on, so that a source neither list took is
    // freed here and one the script list took is left to it.
    const nSharedPtr<nAnimationSource> keep(source);
    // A count of 1 means that only keep holds the source, which is freed on return. If the script
    // list took it the count is 2, and the caller still gets the source although the player does
    // not play it.
    if (!AddSource(source, fade, additive, weight) && source->GetRefCount() == 1) return nullptr;
    return source;
}

nAnimationSource* nAnimationPlayer::AddSource(nAnimationSource* source, float fade, bool additive,
                                              float weight) {
    if (!source) return nullptr;
    // The playing sources fade out over the same time as the new one fades in. This runs before
    // the append, or the new source would be marked for removal as well.
    if (!additive)
        for (auto* node = m_sources.GetHead(); node; node = node->next)
            (*node->item)->FadeOut(fade);
    source->SetWeight(weight, fade);
    if (!m_sources.Append(source)) return nullptr;
    OnSourceAdded();
    return source;
}

void nAnimationPlayer::Evaluate(float dt) {
    // A NaN frame would make every weight and clock NaN for good.
    if (dt != dt) dt = 0.0f;
    float weights[kChannelIdCount] = {};
    // BlendChannel adds up the weight spent on each channel in this table. It lives on the stack,
    // so the pointer is valid only during this call and is cleared at the end.
    m_channel_weights = weights;

    for (auto* node = m_sources.GetHead(); node;) {
        nAnimationSource* source = node->item->Get();
        source->Advance(dt);
        // Faded sources leave before any blending.
        if (source->GetRemoveWhenFaded() && source->GetWeight() == 0.0f)
            node = m_sources.RemoveNode(node);
        else
            node = node->next;
    }

    float sum = 0.0f;
    nQuaternion accumulated;
    for (auto* node = m_sources.GetHead(); node; node = node->next) {
        nAnimationSource* source = node->item->Get();
        const float weight = source->GetWeight();
        nQuaternion q;
        if (!(weight > kRotationThreshold) || !source->EvaluateRotation(&q)) continue;
        // A running mean: the earlier rotations keep the share sum / (sum + weight). With weight 1
        // first and 3 next that is 0.25, so the result lies a quarter of the way from q to the
        // accumulated rotation.
        accumulated =
            sum > kRotationThreshold ? nQuaternion::Slerp(sum / (sum + weight), q, accumulated) : q;
        sum += weight;
    }
    // When no source gave a rotation, none is set, rather than the default one.
    if (sum > 0.0f) SetRotationQuaternion(accumulated);

    for (auto* node = m_sources.GetHead(); node; node = node->next) {
        nAnimationSource* source = node->item->Get();
        if (source->GetWeight() != 0.0f) source->ApplyChannels(this);
    }
    m_channel_weights = nullptr;
}

void nAnimationPlayer::StopMotions() { m_sources.Clear(); }

// An empty list counts as done.
bool nAnimationPlayer::IsMotionDone() const {
    for (auto* node = m_sources.GetHead(); node; node = node->next)
        if (!(*node->item)->IsDone()) return false;
    return true;
}

bool nAnimationPlayer::AddMotion(nMotion* motion) {
    if (!motion) return false;
    if (m_motions.InsertAfter(motion)) return true;
    // The player owns the motion from the call on, even when it cannot be listed; after false the
    // caller must not use the pointer.
    delete motion;
    return false;
}

void nAnimationPlayer::RemoveMotion(nMotion* motion) { m_motions.Remove(motion); }

void nAnimationPlayer::BlendChannel(int32_t id, float value, float weight) {
    if (weight == 0.0f || !m_channel_weights) return;
    // Ids index the table: one from a hand-made channel must not reach past
    // it.
    if (id < 0 || id >= kChannelIdCount) return;
    float current;
    if (!GetChannel(id, &current)) return;
    float& blended = m_channel_weights[id];
    // The channel itself holds the mean so far. The first value replaces what was there, as
    // blended is 0; 10 at weight 1 followed by 20 at weight 3 gives (10 + 60) / 4 = 17.5. A lone
    // source thus sets its full value at any weight.
    SetChannel(id, (blended * current + weight * value) / (blended + weight));
    blended += weight;
}
