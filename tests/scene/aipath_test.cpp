// AI paths: nodes from motions, positions, closest points with the path
// matrix, the query buckets, the path documents and the debug drawing.
#include "../engine/recording_renderer.h"
#include "../foundation/fs_test_util.h"
#include "../support/log_capture.h"
#include "engine/vantor.h"
#include "foundation/filesystem.h"
#include "foundation/nml.h"
#include "scene/aiworld.h"
#include "scene_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One knot of a channel: the value it takes at a time.
struct Key {
    float time;
    float value;
};

// Channels 1, 2 and 3 of a path's motion from key lists (an empty list
// leaves the channel out).
void SetChannels(nAIPath& path, const std::vector<Key>& x, const std::vector<Key>& y,
                 const std::vector<Key>& z) {
    // The index into this array is also added to kChannelPositionX, so the order must stay x, y, z
    // and the three channel ids must be consecutive.
    const std::vector<Key>* lists[3] = {&x, &y, &z};
    for (int i = 0; i < 3; ++i) {
        if (lists[i]->empty()) continue;
        nMotionChannel* channel = path.GetMotion().AddChannel(kChannelPositionX + i);
        for (const Key& key : *lists[i]) channel->AddKnot(new nCurvePoint(key.time, key.value));
    }
}

// A path through points at times 0, 10, 20, ...
void Polyline(nAIPath& path, const std::vector<nVector>& points) {
    // Every point puts a knot into all three channels at the same time, so point i becomes the
    // node at time 10 * i, even when two neighbouring points are equal. The ASSERT at the end
    // returns from this helper only; the calling test goes on after a failure.
    std::vector<Key> x, y, z;
    for (size_t i = 0; i < points.size(); ++i) {
        const float t = 10.0f * float(i);
        x.push_back({t, points[i].x});
        y.push_back({t, points[i].y});
        z.push_back({t, points[i].z});
    }
    SetChannels(path, x, y, z);
    ASSERT_TRUE(path.MotionToPath());
}

// Copies times and positions in list order, so the result stays usable after a rebuild has
// replaced the nodes it came from.
std::vector<std::pair<float, nVector>> Nodes(const nAIPath& path) {
    std::vector<std::pair<float, nVector>> nodes;
    for (nLinkedListEntry* e = path.GetNodes().GetHead(); e; e = e->GetNext())
        nodes.emplace_back(static_cast<nAIPathNode*>(e)->time, static_cast<nAIPathNode*>(e)->position);
    return nodes;
}

// Compares x, y and z only. The fourth component, which colours use, has to be checked separately.
void ExpectNear(const nVector& actual, const nVector& expected, const std::string& what = "") {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

// The knot times are 0 and 2 for x, 0 and 1 for y and 0 for z, which together give nodes at 0, 1
// and 2. At time 1, x is halfway from 0 to 20 and gives 10, y is on its last knot, and z keeps its
// only value, -1.
TEST(AIPath, NodesAreTheDistinctKnotTimesOfTheThreeChannels) {
    nAIPath path("route");
    SetChannels(path, {{0, 0}, {2, 20}}, {{0, 5}, {1, 7}}, {{0, -1}});
    ASSERT_TRUE(path.MotionToPath());
    const auto nodes = Nodes(path);
    ASSERT_EQ(nodes.size(), 3u);
    const float times[] = {0, 1, 2};
    const nVector places[] = {{0, 5, -1}, {10, 7, -1}, {20, 7, -1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nodes[i].first, times[i]);
        ExpectNear(nodes[i].second, places[i], "node " + std::to_string(i));
    }
    // Rebuilding replaces the nodes.
    ASSERT_TRUE(path.MotionToPath());
    EXPECT_EQ(path.GetNodeCount(), 3);
    EXPECT_EQ(path.GetName(), nString("route"));
}

// Y is the missing channel here. The conversion needs all three, while a position query works
// channel by channel and therefore still gives an answer.
TEST(AIPath, AMotionWithoutAPositionChannelHasNoNodes) {
    nLogCapture log;
    nAIPath path;
    SetChannels(path, {{0, 0}, {1, 1}}, {}, {{0, 0}});
    EXPECT_FALSE(path.MotionToPath());
    EXPECT_EQ(path.GetNodeCount(), 0);
    EXPECT_TRUE(log.Has("[!] Cannot convert motion to channel (missing X, Y or Z component).\n"));
    // Its position query still evaluates what it has.
    nVector at(9, 9, 9);
    // At 0.5, x is halfway between 0 and 1 and z is 0. Nothing writes y, so the 9 put in
    // beforehand is still there.
    path.GetPosition(0.5f, &at);
    ExpectNear(at, {0.5f, 9, 0});
    // The closest-point query fails.
    float time = 3.0f;
    // The time starts at 3 to show that a failed query overwrites it with -1.
    nVector point;
    EXPECT_FALSE(path.GetClosestPoint({0, 0, 0}, &point, &time));
    EXPECT_EQ(time, -1.0f);
}

// The motion runs from time 0 to 10, so time 12 wraps to 2, where x is 2. The matrix is applied
// when the position is asked for: setting it moves the answer to z = 100 without converting the
// motion again.
TEST(AIPath, PositionRepeatsOverTheMotionUnderThePathMatrix) {
    nAIPath path;
    Polyline(path, {{0, 0, 0}, {10, 0, 0}});
    nVector at;
    path.GetPosition(12.0f, &at);
    ExpectNear(at, {2, 0, 0});
    path.SetMatrix(nMatrix4::FromTranslation(0, 0, 100));
    path.GetPosition(12.0f, &at);
    ExpectNear(at, {2, 0, 100});
}

// The segment covers 10 units in 10 units of time, so the x of the closest point is also its time.
// (4, 5, 0) drops onto (4, 0, 0) at time 4; x = -3 and x = 14 lie beyond the ends and are held to
// times 0 and 10. For the moved path both query and answer are in the space after the matrix, so a
// query at z = 0 is still answered at z = 100, and the time stays 4.
TEST(AIPath, ClosestPoints) {
    nAIPath line;
    Polyline(line, {{0, 0, 0}, {10, 0, 0}});
    // Out and back: every point of the way back is as close as its twin on
    // the way out, which comes first.
    nAIPath back;
    Polyline(back, {{0, 0, 0}, {10, 0, 0}, {0, 0, 0}});
    nAIPath moved;
    Polyline(moved, {{0, 0, 0}, {10, 0, 0}});
    moved.SetMatrix(nMatrix4::FromTranslation(0, 0, 100));
    struct Case {
        nAIPath* path;
        nVector query;
        nVector point;
        float time;
    } cases[] = {
        {&line, {4, 5, 0}, {4, 0, 0}, 4},     {&line, {-3, 0, 0}, {0, 0, 0}, 0},
        {&line, {14, -2, 3}, {10, 0, 0}, 10}, {&back, {4, 5, 0}, {4, 0, 0}, 4},
        {&back, {12, 0, 0}, {10, 0, 0}, 10},  {&moved, {4, 5, 100}, {4, 0, 100}, 4},
        {&moved, {4, 5, 0}, {4, 0, 100}, 4},
    };
    for (const Case& c : cases) {
        nVector point;
        float time = 0.0f;
        ASSERT_TRUE(c.path->GetClosestPoint(c.query, &point, &time));
        ExpectNear(point, c.point);
        EXPECT_NEAR(time, c.time, 1e-4f);
        // The time is optional.
        ASSERT_TRUE(c.path->GetClosestPoint(c.query, &point, nullptr));
    }
}

// A single node converts successfully but gives the closest-point query no segment to measure. The
// failure sets the time to -1 and leaves the caller's point as it was.
TEST(AIPath, OneNodeIsNoSegment) {
    nLogCapture log;
    nAIPath path;
    SetChannels(path, {{0, 1}}, {{0, 2}}, {{0, 3}});
    ASSERT_TRUE(path.MotionToPath());
    EXPECT_EQ(path.GetNodeCount(), 1);
    float time = 5.0f;
    nVector point(7, 7, 7);
    EXPECT_FALSE(path.GetClosestPoint({0, 0, 0}, &point, &time));
    EXPECT_EQ(time, -1.0f);
    ExpectNear(point, {7, 7, 7});
    EXPECT_TRUE(log.Has("[!] Failed to query closest point to path.\n"));
}

// The buckets the build gives each segment, against a literal walk along
// the segment in steps of a thousandth.
std::set<int32_t> WalkedBuckets(const nVector& a, const nVector& b) {
    // Takes a sample every 0.001 units, so a 45 unit segment costs about 45,000 of them, and the
    // set drops the repeats. A segment of no length has steps = 0 and takes one sample, at its
    // start.
    std::set<int32_t> buckets;
    const nVector d = b.Sub(a);
    const nVector dir = d.Normalize();
    const int64_t steps = int64_t(d.Len() / 0.001f);
    for (int64_t i = 0; i <= steps; ++i)
        buckets.insert(nAIPath::GetBucketOf(a.Add(dir.Scale(0.001f * float(i)))));
    return buckets;
}

// Looks the links up backwards: every bucket is searched for links to this very node, compared by
// address. A link belongs to the node that starts its segment. The result says which buckets hold
// the node, not how often.
std::set<int32_t> LinkedBuckets(const nAIPath& path, const nAIPathNode* node) {
    std::set<int32_t> buckets;
    for (int32_t b = 0; b < nAIPath::kBucketCount; ++b)
        for (nLinkedListEntry* e = path.GetBucket(b).GetHead(); e; e = e->GetNext())
            if (static_cast<nAINodeLink*>(e)->node == node) buckets.insert(b);
    return buckets;
}

// The expected values fit cells of 20 units per axis, cut toward zero, added up and wrapped into 0
// to 511. (45, 0, -45) gives 2 + 0 - 2 = 0, x = -25 gives -1 and wraps to 511, and cell 600 gives
// 600 - 512 = 88. A coordinate that is not a number yields -1 instead of a bucket.
TEST(AIPathQuery, BucketsOfPoints) {
    struct Case {
        nVector point;
        int32_t bucket;
    } cases[] = {
        {{0, 0, 0}, 0},       {{19.9f, 19.9f, -19.9f}, 0}, {{20, 0, 0}, 1},
        {{45, 0, -45}, 0},    {{-25, 0, 0}, 511},          {{-20, -20, 0}, 510},
        {{20 * 600, 0, 0}, 88}, {{1e30f, 0, 0}, -2},       {{NAN, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        // In this table -2 is a marker and not a result: for a coordinate as large as 1e30 only
        // the valid range is checked.
        if (c.bucket == -2) {
            const int32_t bucket = nAIPath::GetBucketOf(c.point);
            EXPECT_GE(bucket, 0);
            EXPECT_LT(bucket, 512);
            continue;
        }
        EXPECT_EQ(nAIPath::GetBucketOf(c.point), c.bucket) << c.point.x;
    }
}

TEST(AIPathQuery, SegmentsLinkEveryBucketTheyCross) {
    nLogCapture log;
    nAIPath path("walk");
    // The fifth and sixth points are equal, which makes a segment of no length between two nodes
    // at times 40 and 50. The others run along an axis or across several cells at once, through
    // negative coordinates too.
    const std::vector<nVector> points = {{0, 0, 0},         {45, 0, 0},        {45, 0, -45},
                                         {3.3f, 7.1f, 2.9f}, {-61.7f, 13.2f, 48.3f},
                                         {-61.7f, 13.2f, 48.3f}, {27.4f, -33.9f, -5.1f}};
    Polyline(path, points);
    path.BuildQueryStructure();
    const auto nodes = Nodes(path);
    nLinkedListEntry* entry = path.GetNodes().GetHead();
    // The entry moves on together with i, so segment i is compared with the links of its starting
    // node. When the loop ends, the entry is the last node.
    for (size_t i = 0; i + 1 < points.size(); ++i, entry = entry->GetNext())
        EXPECT_EQ(LinkedBuckets(path, static_cast<nAIPathNode*>(entry)),
                  WalkedBuckets(points[i], points[i + 1]))
            << "segment " << i;
    // The last node starts no segment.
    EXPECT_TRUE(LinkedBuckets(path, static_cast<nAIPathNode*>(entry)).empty());
    EXPECT_TRUE(log.Has("[H] Building AI path 'walk' query structure (512 bucket(s))...\n"));
    EXPECT_TRUE(log.Has("   Done. Query structure statistics:\n"));
}

// The first segment crosses x cells 0, 1 and 2. The second stays in x cell 2 while z goes from
// cell 0 to -2, which gives buckets 2, 1 and 0. That makes three buckets with two links each, 6 in
// total from 3 nodes, and 6 spread over 512 buckets gives a whole-number average of 0.
TEST(AIPathQuery, Statistics) {
    nLogCapture log;
    nAIPath path("corner");
    Polyline(path, {{0, 0, 0}, {45, 0, 0}, {45, 0, -45}});
    path.BuildQueryStructure();
    // Buckets 0, 1 and 2 hold a link to each of the two segments.
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(path.GetBucket(b).GetCount(), 2) << b;
    EXPECT_TRUE(log.Has("         Low = 0, high = 2, avg = 0, original = 3, total = 6).\n"));
    bool memory_line = false;
    // Only the start of the line is compared, because the time it ends with differs from run to
    // run.
    for (const std::string& line : log.Lines())
        memory_line |= line.rfind("         Memory usage = 10432 byte(s), took ", 0) == 0;
    EXPECT_TRUE(memory_line);
    // A rebuild starts from empty buckets.
    path.BuildQueryStructure();
    // Links left over from the first build would make this 4.
    EXPECT_EQ(path.GetBucket(1).GetCount(), 2);

    nAIPath empty("empty");
    empty.BuildQueryStructure();
    EXPECT_TRUE(log.Has("[*] Done, no node in path.\n"));
}

TEST(AIPathQuery, HugeAndUnusableCoordinatesEndTheBuild) {
    nLogCapture log;
    nAIPath path("far");
    // Squaring coordinates of this size overflows a float, so lengths computed the plain way are
    // no use. The build still has to end, with some links made and at most one per segment and
    // bucket on average: 3 * 512 = 1536.
    Polyline(path, {{-1e30f, 0, 0}, {1e30f, 1e29f, 0}, {3e38f, -3e38f, 1e30f}, {0, 0, 0}});
    path.BuildQueryStructure();
    int64_t total = 0;
    for (int32_t b = 0; b < nAIPath::kBucketCount; ++b) total += path.GetBucket(b).GetCount();
    EXPECT_GT(total, 0);
    EXPECT_LE(total, 3 * nAIPath::kBucketCount);
    EXPECT_TRUE(log.Has("[*] AI path 'far' has segments crossing more than 16384 query cells or "
                        "too far out to resolve them; their links stop there.\n"));

    nAIPath lost("lost");
    // The infinite point ends the first segment and starts the second, which is why two segments
    // are reported for one bad point.
    Polyline(lost, {{0, 0, 0}, {INFINITY, 0, 0}, {5, 5, 5}});
    lost.BuildQueryStructure();
    EXPECT_TRUE(log.Has("[*] 2 segment(s) of AI path 'lost' have coordinates that are not finite "
                        "numbers and no query links.\n"));
    // A long but ordinary segment crosses every cell without stepping through
    // it a thousandth at a time.
    nAIPath long_way("long");
    // A million units are 50,000 cells of 20, which wrap round the 512 buckets many times over.
    // Each bucket must still hold one link only, so a bucket that already has the segment is not
    // linked again.
    Polyline(long_way, {{0, 0, 0}, {1e6f, 0, 0}});
    long_way.BuildQueryStructure();
    for (int32_t b = 0; b < nAIPath::kBucketCount; ++b) EXPECT_EQ(long_way.GetBucket(b).GetCount(), 1);
}

// --- World and documents ----------------------------------------------------------------

class AIWorldDoc : public ::testing::Test {
protected:
    // Each test gets its own set of these. The world is declared last and so destroyed first,
    // while the log is still capturing.
    fstest::TempDir files;
    nLogCapture log;
    scenetest::Documents docs;
    nAIWorld world;
};

// A motion named line, with knots written as time:value. X goes from 0 to 10 over times 0 to 10
// while y and z stay at 0, which gives two nodes.
constexpr const char* kLine =
    "<Motion=<Id=\"line\"><Channel=<Id=\"PositionX\"><Curve=<Knot=<Count=2><Knot=\"0:0\">"
    "<Knot=\"10:10\">>>><Channel=<Id=\"PositionY\"><Curve=<Knot=<Count=1><Knot=\"0:0\">>>>"
    "<Channel=<Id=\"PositionZ\"><Curve=<Knot=<Count=1><Knot=\"0:0\">>>>>";

TEST_F(AIWorldDoc, PathsTagReadsMotionsAndWarnsAboutTheRest) {
    const std::string text = std::string("<Paths=") + kLine +
                             "<Path=<Id=\"x\">><Motion=<Id=\"flat\"><Channel=<Id=\"PositionX\">>>>";
    // Of the three children only the two motions become paths; the Path tag is skipped with a
    // warning and the read goes on, hence the count of 2.
    EXPECT_TRUE(world.LoadFromTag(&docs.doc, docs.Parse(text)));
    ASSERT_EQ(world.GetPathCount(), 2u);
    nAIPath* line = world.FindPath("line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetNodeCount(), 2);
    // A path whose motion lacks channels stays, without nodes.
    nAIPath* flat = world.FindPath("flat");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->GetNodeCount(), 0);
    // The warning is a line of its own.
    EXPECT_TRUE(log.Has("[*] Unexpected tag 'Path' in <Paths>.\n"));
    EXPECT_EQ(world.FindPath("none"), nullptr);
    EXPECT_TRUE(log.Has("[*] Could not find AI path 'none'.\n"));
    EXPECT_EQ(world.FindPath(nullptr), nullptr);
    // Whatever the root is called, the read succeeds.
    EXPECT_TRUE(world.LoadFromTag(&docs.doc, docs.Parse("<Motions>")));
}

TEST_F(AIWorldDoc, MotionsSurviveAWriteButMatricesDoNot) {
    ASSERT_TRUE(world.LoadFromTag(&docs.doc, docs.Parse(std::string("<Paths=") + kLine + ">")));
    // The matrix is set on the loaded path before saving. Had it been written out, the query
    // further down would answer (4, 0, 100); the answer (4, 0, 0) shows that the reloaded path
    // starts without it.
    world.FindPath("line")->SetMatrix(nMatrix4::FromTranslation(0, 0, 100));
    nMetaFile out;
    nMetaTag* tag = world.SaveToTag(&out);
    ASSERT_NE(tag, nullptr);
    out.AddRoot(tag);
    EXPECT_EQ(tag->GetName(), nString("Paths"));
    nAIWorld again;
    ASSERT_TRUE(again.LoadFromTag(&out, docs.ThroughText(tag, nMetaFile::kEncodingUU)));
    nAIPath* line = again.FindPath("line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->GetNodeCount(), 2);
    nVector point;
    float time = 0;
    ASSERT_TRUE(line->GetClosestPoint({4, 5, 100}, &point, &time));
    ExpectNear(point, {4, 0, 0});
    world.Clear();
    EXPECT_EQ(world.GetPathCount(), 0u);
}

// Loading adds to the paths already there: one from the first file, then two from the second,
// whose Motions tag also holds a stranger between them, makes 3. All three carry the same name and
// none replaces another. The two failing loads leave the count alone.
TEST_F(AIWorldDoc, PathFiles) {
    const std::string body = std::string("<NML=1.0>\n<Scene=<Paths=") + kLine + ">>";
    const std::string paths = files.Put("aipath_paths.nml", body);
    const std::string motions = files.Put(
        "aipath_motions.nml",
        std::string("<NML=1.0>\n<Scene=<Motions=") + kLine + "<Other>" + kLine + ">>");
    const std::string none = files.Put("aipath_none.nml", "<NML=1.0>\n<Scene=<Items>>");

    EXPECT_TRUE(world.LoadPaths(paths.c_str()));
    EXPECT_TRUE(log.Has("1 AI path(s) in world.\n"));
    // Paths read from files start unnamed until their motion names them.
    EXPECT_NE(world.FindPath("line"), nullptr);
    EXPECT_TRUE(world.LoadPaths(motions.c_str()));
    EXPECT_TRUE(log.Has("3 AI path(s) in world.\n"));
    EXPECT_FALSE(world.LoadPaths(none.c_str()));
    EXPECT_TRUE(log.Has("[!] No AI path in '" + none + "'.\n")) << log.Text();
    EXPECT_FALSE(world.LoadPaths("aipath_missing.nml"));
    EXPECT_EQ(world.GetPathCount(), 3u);
}

TEST(AIWorldDraw, CrossesAtNodesAndLinesAlongSegments) {
    nVantor engine;
    nRecordingRenderer renderer(&engine);
    nAIWorld world;
    // The world holds the path by pointer, so its nodes and matrix can still be set after it has
    // been added.
    auto* path = new nAIPath("a");
    world.AddPath(path);
    Polyline(*path, {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}});
    path->SetMatrix(nMatrix4::FromTranslation(0, 0, 100));
    auto* lonely = new nAIPath("b");
    world.AddPath(lonely);
    Polyline(*lonely, {{1, 1, 1}});

    // A closed renderer draws no crosses.
    world.DebugDraw(&renderer);
    // The two lines are the two segments of the first path. The second path has a single node and
    // adds nothing, here or below.
    EXPECT_EQ(renderer.lines.size(), 2u);
    renderer.Clear();
    ASSERT_TRUE(renderer.Open(64, 64, 32, 0));
    // Cleared again after opening, so that only what DebugDraw sends is counted: two segments with
    // three cross lines and one segment line each make 8.
    renderer.Clear();
    world.DebugDraw(&renderer);
    ASSERT_EQ(renderer.lines.size(), 8u);
    const nVector white(1, 1, 1, 1);
    const nVector starts[] = {{0, 0, 100}, {10, 0, 100}};
    const nVector ends[] = {{10, 0, 100}, {10, 5, 100}};
    for (int s = 0; s < 2; ++s) {
        for (int axis = 0; axis < 3; ++axis) {
            // Each segment takes four entries: the cross at its start along x, y and z, then the
            // segment itself. Segment 1 therefore has its cross at 4 to 6 and its line at 7. The
            // last node starts no segment and gets no cross.
            const auto& line = renderer.lines[size_t(s * 4 + axis)];
            nVector offset;
            (axis == 0 ? offset.x : axis == 1 ? offset.y : offset.z) = 1.0f;
            // The cross reaches one unit to either side of the node, around the position after the
            // path matrix, hence z = 100.
            ExpectNear(line.a, starts[s].Sub(offset));
            ExpectNear(line.b, starts[s].Add(offset));
            ExpectNear(line.colour, white);
        }
        const auto& segment = renderer.lines[size_t(s * 4 + 3)];
        ExpectNear(segment.a, starts[s]);
        ExpectNear(segment.b, ends[s]);
        EXPECT_EQ(segment.colour.w, -1.0f) << "the renderer's default colour";
    }
    renderer.Close();
}

} // namespace
