// AI paths: routes that scripted characters follow or measure themselves
// against. A path is authored as a motion whose position channels describe
// the route over time; it turns the motion into a polyline of nodes, one at
// every knot time of its X, Y and Z channels, and answers where it is at a
// time and which of its points is closest to a world position. A path
// matrix places the whole route in the world. The scene keeps its paths in
// an nAIWorld, read from the <Paths> part of scene documents or from a file
// of their own.
#pragma once

#include "foundation/containers.h"
#include "foundation/matrix.h"
#include "foundation/strings.h"
#include "foundation/vector.h"
#include "scene/motion.h"

#include <cstdint>
#include <memory>

class nMetaFile;
class nMetaTag;
class nRenderer;

// One corner of a path's polyline.
class nAIPathNode : public nLinkedListEntry {
public:
    float time = 0.0f;
    // In path space.
    nVector position;
};

// An entry of a query bucket: the start node of a segment that passes
// through the bucket.
class nAINodeLink : public nLinkedListEntry {
public:
    nAIPathNode* node = nullptr;
};

class nAIPath : public nLinkedListEntry {
public:
    static constexpr int32_t kBucketCount = 512;
    // The cell size of the query buckets, in path units.
    static constexpr float kBucketCellSize = 20.0f;
    // The most cell boundaries the query build follows along one segment:
    // a segment of absurd length ends its links there.
    static constexpr int32_t kMaxSegmentCrossings = 1 << 14;

    // The motion is named by the text (empty for null); the path matrix is
    // the identity.
    explicit nAIPath(const char* name = nullptr);
    ~nAIPath() override;
    nAIPath(const nAIPath&) = delete;
    nAIPath& operator=(const nAIPath&) = delete;

    // Rebuilds the nodes from the motion's first channels of ids 1, 2 and
    // 3; false (no nodes) when one of them is missing.
    bool MotionToPath();
    // The motion's position at t, repeating over its range, under the path
    // matrix. Components without a channel keep out's incoming value.
    void GetPosition(float t, nVector* out);
    // The point of the polyline closest to a world point, in the world, and
    // the path time there (-1 when the query fails). Of equally close
    // segments the earliest wins. False with an error line without a
    // segment.
    bool GetClosestPoint(const nVector& point, nVector* out, float* time);
    // Deletes the nodes and empties the query buckets.
    void ClearNodes();
    // Links every segment into the buckets of the cells it passes through
    // and logs statistics. Nothing builds it on its own.
    void BuildQueryStructure();

    const nString& GetName() const { return m_motion.GetName(); }
    nMotion& GetMotion() { return m_motion; }
    const nMatrix4& GetMatrix() const { return m_matrix; }
    void SetMatrix(const nMatrix4& matrix) { m_matrix = matrix; }
    // The nodes in ascending time, as nAIPathNode entries.
    const nLinkedList& GetNodes() const { return m_nodes; }
    int32_t GetNodeCount() const { return m_nodes.GetCount(); }
    // The links of a bucket (0 to 511); empty before the query structure is
    // built.
    const nLinkedList& GetBucket(int32_t index) const;
    // The bucket of a point in path space: the sum of its cell indices
    // (each coordinate / 20, truncated towards zero) masked to 0..511.
    // Points that are not finite have none (-1).
    static int32_t GetBucketOf(const nVector& point);

private:
    // Appends links from a's segment to b into the buckets it crosses.
    void LinkSegment(nAIPathNode* a, const nAIPathNode* b, bool* capped);

    // Allocated by the first query build: a path that is never queried
    // (the usual case) carries no buckets.
    std::unique_ptr<nLinkedList[]> m_buckets;
    nMatrix4 m_matrix;
    nMotion m_motion;
    nLinkedList m_nodes;
};

class nAIWorld {
public:
    nAIWorld() = default;
    ~nAIWorld() { Clear(); }
    nAIWorld(const nAIWorld&) = delete;
    nAIWorld& operator=(const nAIWorld&) = delete;

    // Appends the path, which the world owns from then on.
    void AddPath(nAIPath* path);
    // Deletes every path.
    void Clear();
    uint32_t GetPathCount() const { return uint32_t(m_paths.GetCount()); }
    // The paths in the order they were added, as nAIPath entries.
    const nLinkedList& GetPaths() const { return m_paths; }
    // The first path of that name, or null with "Could not find AI path
    // '...'".
    nAIPath* FindPath(const char* name) const;
    // Adds the motions of "Scene:Paths;" (or "Scene:Motions;") of an NML
    // file as paths; false when the file cannot be read or has neither.
    bool LoadPaths(const char* file);
    // <Paths>: every "Motion" child becomes a path. Always true.
    bool LoadFromTag(nMetaFile* document, const nMetaTag* tag);
    // A new "Paths" tag with the motions of the paths; null when it cannot
    // be made.
    nMetaTag* SaveToTag(nMetaFile* document) const;
    // A cross at every node but the last of each path, and the segments.
    void DebugDraw(nRenderer* renderer) const;

private:
    nLinkedList m_paths;
};
