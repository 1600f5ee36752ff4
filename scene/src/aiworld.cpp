#include "scene/aiworld.h"

#include "doc_util.h"
#include "engine/renderer.h"
#include "foundation/bounds.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/nml.h"

#include <cmath>
#include <limits>
#include <new>

namespace {

nAIPathNode* NodeOf(nLinkedListEntry* entry) { return static_cast<nAIPathNode*>(entry); }

bool IsFinite(const nVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

// ---------------------------------------------------------------------------
// nAIPath

nAIPath::nAIPath(const char* name) : m_motion(name) {}

nAIPath::~nAIPath() { ClearNodes(); }

const nLinkedList& nAIPath::GetBucket(int32_t index) const {
    static const nLinkedList kEmpty;
    if (!m_buckets || index < 0 || index >= kBucketCount) return kEmpty;
    return m_buckets[index];
}

void nAIPath::ClearNodes() {
    // The links point at the nodes: they go first.
    if (m_buckets)
        for (int32_t i = 0; i < kBucketCount; ++i) m_buckets[i].Clear(true);
    m_nodes.Clear(true);
}

bool nAIPath::MotionToPath() {
    ClearNodes();
    nMotionChannel* channels[3] = {m_motion.FindChannel(kChannelPositionX),
                                   m_motion.FindChannel(kChannelPositionY),
                                   m_motion.FindChannel(kChannelPositionZ)};
    if (!channels[0] || !channels[1] || !channels[2]) {
        *g_log << "[!] "
               << "Cannot convert motion to channel (missing X, Y or Z component).\n";
        return false;
    }
    for (nMotionChannel* channel : channels) {
        nLinkedListEntry* cursor = m_nodes.GetHead();
        for (uint32_t k = 0; k < channel->GetKnotCount(); ++k) {
            const float time = channel->GetKnot(k)->time;
            while (cursor && NodeOf(cursor)->time < time) cursor = cursor->GetNext();
            if (cursor && NodeOf(cursor)->time == time) continue;
            auto* node = new (std::nothrow) nAIPathNode();
            if (!node) {
                *g_log << "[!] "
                       << "Failed to allocate AI path node, path is incomplete.\n";
                return false;
            }
            node->time = time;
            channels[0]->Evaluate(time, &node->position.x, kLoopConstant);
            channels[1]->Evaluate(time, &node->position.y, kLoopConstant);
            channels[2]->Evaluate(time, &node->position.z, kLoopConstant);
            if (cursor)
                m_nodes.InsertBefore(node, cursor, true);
            else
                m_nodes.Add(node, true, true);
        }
    }
    return true;
}

void nAIPath::GetPosition(float t, nVector* out) {
    if (!out) return;
    m_motion.EvaluatePosition(t, out, kLoopRepeat);
    *out = out->ApplyMatrix(m_matrix);
}

bool nAIPath::GetClosestPoint(const nVector& point, nVector* out, float* time) {
    if (time) *time = -1.0f;
    const nVector p = point.ApplyMatrix(m_matrix.Inverse());
    float best = -1.0f;
    nVector closest;
    for (nLinkedListEntry* entry = m_nodes.GetHead(); entry && entry->GetNext();
         entry = entry->GetNext()) {
        const nAIPathNode* a = NodeOf(entry);
        const nAIPathNode* b = NodeOf(entry->GetNext());
        nVector c;
        const float u = ClosestPointOnSegment(a->position, b->position, p, &c);
        const float d = VectorDist2(c, p);
        if (best < 0.0f || d < best) {
            closest = c;
            best = d;
            if (time) *time = a->time + u * (b->time - a->time);
        }
    }
    if (m_nodes.GetCount() < 2) {
        *g_log << "[!] "
               << "Failed to query closest point to path.\n";
        return false;
    }
    if (out) *out = closest.ApplyMatrix(m_matrix);
    return true;
}

int32_t nAIPath::GetBucketOf(const nVector& point) {
    if (!IsFinite(point)) return -1;
    // Each cell index is reduced to its residue before the sum: far out the
    // indices exceed every integer type, and the mask keeps only the
    // residue of the sum anyway.
    int64_t sum = 0;
    for (float v : {point.x, point.y, point.z})
        sum += int64_t(std::fmod(double(std::trunc(v / kBucketCellSize)), double(kBucketCount)));
    return int32_t(sum & (kBucketCount - 1));
}

// The cells a segment passes through are found from the parameters at which
// a coordinate crosses a cell boundary (every non-zero multiple of the cell
// size: the truncated index keeps 0 on both sides of zero). The start point
// and one point inside each stretch between two crossings give every bucket
// the segment touches, at a cost of one step per crossing whatever the
// segment's length.
void nAIPath::LinkSegment(nAIPathNode* a, const nAIPathNode* b, bool* capped) {
    int32_t linked = 0;
    const auto link = [&](const nVector& point) {
        const int32_t bucket = GetBucketOf(point);
        if (bucket < 0) return;
        nLinkedList& list = m_buckets[bucket];
        // Links of earlier segments point at earlier nodes: a link to a, if
        // any, is the last of the bucket.
        const nLinkedListEntry* tail = list.GetTail();
        if (tail && static_cast<const nAINodeLink*>(tail)->node == a) return;
        auto* entry = new (std::nothrow) nAINodeLink();
        if (!entry) return;
        entry->node = a;
        list.Add(entry, true, true);
        ++linked;
    };
    link(a->position);
    const double start[3] = {a->position.x, a->position.y, a->position.z};
    const double delta[3] = {double(b->position.x) - start[0], double(b->position.y) - start[1],
                             double(b->position.z) - start[2]};
    const double cell = kBucketCellSize;
    double boundary[3] = {0.0, 0.0, 0.0};
    double next[3];
    for (int i = 0; i < 3; ++i) {
        next[i] = std::numeric_limits<double>::infinity();
        if (delta[i] == 0.0 || !std::isfinite(delta[i])) continue;
        const double x = start[i] / cell;
        double m = delta[i] > 0.0 ? std::floor(x) + 1.0 : std::ceil(x) - 1.0;
        if (m == 0.0) m = delta[i] > 0.0 ? 1.0 : -1.0;
        boundary[i] = m;
        next[i] = (m * cell - start[i]) / delta[i];
    }
    double t0 = 0.0;
    for (int32_t crossings = 0; linked < kBucketCount; ++crossings) {
        const double t1 = std::fmin(std::fmin(std::fmin(next[0], next[1]), next[2]), 1.0);
        if (t1 > t0) {
            const double mid = 0.5 * (t0 + t1);
            link(nVector(float(start[0] + mid * delta[0]), float(start[1] + mid * delta[1]),
                         float(start[2] + mid * delta[2])));
        }
        if (!(t1 < 1.0)) return;
        if (crossings == kMaxSegmentCrossings) {
            *capped = true;
            return;
        }
        for (int i = 0; i < 3; ++i) {
            if (next[i] != t1) continue;
            const double step = delta[i] > 0.0 ? 1.0 : -1.0;
            boundary[i] += step;
            if (boundary[i] == 0.0) boundary[i] += step;
            const double after = (boundary[i] * cell - start[i]) / delta[i];
            // Far from the origin the next boundary can round onto this
            // one: the walk cannot resolve the cells there.
            if (!(after > t1)) {
                *capped = true;
                return;
            }
            next[i] = after;
        }
        t0 = t1;
    }
}

void nAIPath::BuildQueryStructure() {
    if (!m_buckets) m_buckets.reset(new (std::nothrow) nLinkedList[kBucketCount]);
    if (!m_buckets) {
        *g_log << "[!] "
               << "Failed to allocate the query structure of AI path '" << GetName() << "'.\n";
        return;
    }
    for (int32_t i = 0; i < kBucketCount; ++i) m_buckets[i].Clear(true);
    *g_log << "[H] "
           << "Building AI path '" << GetName() << "' query structure (" << kBucketCount
           << " bucket(s))...\n";
    const uint64_t started = GetClock();
    if (!m_nodes.GetHead()) {
        *g_log << "[*] "
               << "Done, no node in path.\n";
        return;
    }
    bool capped = false;
    int32_t unplaced = 0;
    for (nLinkedListEntry* entry = m_nodes.GetHead(); entry; entry = entry->GetNext()) {
        nAIPathNode* a = NodeOf(entry);
        // The last node starts no segment.
        if (!entry->GetNext()) break;
        const nAIPathNode* b = NodeOf(entry->GetNext());
        if (!IsFinite(a->position) || !IsFinite(b->position)) {
            ++unplaced;
            continue;
        }
        LinkSegment(a, b, &capped);
    }
    if (unplaced)
        *g_log << "[*] "
               << unplaced << " segment(s) of AI path '" << GetName()
               << "' have coordinates that are not finite numbers and no query links.\n";
    if (capped)
        *g_log << "[*] "
               << "AI path '" << GetName() << "' has segments crossing more than "
               << kMaxSegmentCrossings
               << " query cells or too far out to resolve them; their links stop there.\n";
    int64_t total = 0;
    int32_t high = 0;
    int32_t low = m_nodes.GetCount();
    for (int32_t i = 0; i < kBucketCount; ++i) {
        const int32_t count = m_buckets[i].GetCount();
        total += count;
        if (count > high) high = count;
        if (count < low) low = count;
    }
    const double milliseconds = double(GetClock() - started) / (double(kClockFrequency) / 1000.0);
    *g_log << "   Done. Query structure statistics:\n";
    *g_log << "         Low = " << low << ", high = " << high << ", avg = "
           << long(total / kBucketCount) << ", original = " << m_nodes.GetCount()
           << ", total = " << long(total) << ").\n";
    *g_log << "         Memory usage = " << long((total + 320) * 32) << " byte(s), took "
           << milliseconds << " ms.\n";
    *g_log << "\n";
}

// ---------------------------------------------------------------------------
// nAIWorld

void nAIWorld::AddPath(nAIPath* path) {
    if (path) m_paths.Add(path, true, true);
}

void nAIWorld::Clear() { m_paths.Clear(true); }

nAIPath* nAIWorld::FindPath(const char* name) const {
    for (nLinkedListEntry* entry = m_paths.GetHead(); entry; entry = entry->GetNext()) {
        auto* path = static_cast<nAIPath*>(entry);
        if (path->GetName().IsSameCStr(name)) return path;
    }
    *g_log << "[*] "
           << "Could not find AI path '" << (name ? name : "") << "'.\n";
    return nullptr;
}

bool nAIWorld::LoadPaths(const char* file) {
    nMetaFile document;
    if (!file || !LoadMetaFile(file, &document)) return false;
    const nMetaTag* list = document.GetTag("Scene:Paths;");
    if (!list) list = document.GetTag("Scene:Motions;");
    if (!list) {
        *g_log << "[!] "
               << "No AI path in '" << file << "'.\n";
        return false;
    }
    for (const nMetaTag* child = list->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (!docutil::Named(child, "Motion")) continue;
        auto* path = new (std::nothrow) nAIPath(nullptr);
        if (!path) {
            *g_log << "[*] "
                   << "Failed to allocate a new AI path.\n";
            continue;
        }
        path->GetMotion().LoadFromTag(&document, child);
        path->MotionToPath();
        AddPath(path);
    }
    *g_log << GetPathCount() << " AI path(s) in world.\n";
    return true;
}

bool nAIWorld::LoadFromTag(nMetaFile* document, const nMetaTag* tag) {
    if (!tag) return true;
    for (const nMetaTag* child = tag->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (!docutil::Named(child, "Motion")) {
            // Ended with a line end: without one the warning would wait in
            // the log and open whatever line comes next.
            *g_log << "[*] "
                   << "Unexpected tag '" << child->GetName() << "' in <Paths>.\n";
            continue;
        }
        auto* path = new (std::nothrow) nAIPath("Unnamed");
        if (!path) {
            *g_log << "[*] "
                   << "Failed to allocate a new AI path.\n";
            continue;
        }
        AddPath(path);
        path->GetMotion().LoadFromTag(document, child);
        path->MotionToPath();
    }
    return true;
}

nMetaTag* nAIWorld::SaveToTag(nMetaFile* document) const {
    nMetaTag* root = nMetaTag::nMetaTagNamed("Paths");
    if (!root) return nullptr;
    for (nLinkedListEntry* entry = m_paths.GetHead(); entry; entry = entry->GetNext())
        docutil::AddChild(root, static_cast<nAIPath*>(entry)->GetMotion().SaveToTag(document));
    return root;
}

void nAIWorld::DebugDraw(nRenderer* renderer) const {
    if (!renderer) return;
    for (nLinkedListEntry* entry = m_paths.GetHead(); entry; entry = entry->GetNext()) {
        const auto* path = static_cast<const nAIPath*>(entry);
        const nMatrix4& matrix = path->GetMatrix();
        for (nLinkedListEntry* node = path->GetNodes().GetHead(); node && node->GetNext();
             node = node->GetNext()) {
            const nVector a = NodeOf(node)->position.ApplyMatrix(matrix);
            const nVector b = NodeOf(node->GetNext())->position.ApplyMatrix(matrix);
            renderer->DrawCross(a, 1.0f, nullptr);
            renderer->DrawLine(a, b, nullptr);
        }
    }
}
