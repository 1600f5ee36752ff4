#include "foundation/mathutil.h"
#include "scene/motion.h"
#include "scene_test_support.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using scenetest::BlockTag;
using scenetest::Bytes;

nMotionChannel* AddRamp(nMotion& motion, int32_t id, float t0, float v0, float t1, float v1) {
    nMotionChannel* channel = motion.AddChannel(id);
    channel->AddKnot(new nCurvePoint(t0, v0));
    channel->AddKnot(new nCurvePoint(t1, v1));
    return channel;
}

void ExpectRotation(const nQuaternion& got, const nQuaternion& expected, const std::string& what) {
    // q and -q are the same rotation.
    const float d = std::fabs(got.Dot(expected));
    EXPECT_NEAR(d, 1.0f, 1e-5f) << what;
    EXPECT_NEAR(got.Dot(got), 1.0f, 1e-5f) << what << ": unit length";
}

class MotionDoc : public ::testing::Test, protected scenetest::Documents {
protected:
    bool Load(nMotion& m, const std::string& text) { return m.LoadFromTag(&doc, Parse(text)); }

    nLogCapture log;
};

TEST(MotionChannels, NamesAndIds) {
    const char* kNames[] = {"PositionX", "PositionY", "PositionZ", "RotationX", "RotationY",
                            "RotationZ", "ScaleX",    "ScaleY",    "ScaleZ",    "PivotX",
                            "PivotY",    "PivotZ",    "DiffuseR",  "DiffuseG",  "DiffuseB",
                            "SpecularR", "SpecularG", "SpecularB", "DiffuseI",  "SpecularI",
                            "ConeAngle", "EdgeAngle", "Alpha",     "Zoom",      "Range",
                            "FogStart",  "FogEnd",    "FogR",      "FogG",      "FogB"};
    for (int32_t id = 1; id <= 30; ++id) {
        EXPECT_STREQ(GetMotionChannelName(id), kNames[id - 1]);
        EXPECT_EQ(GetMotionChannelId(kNames[id - 1]), id);
    }
    for (int32_t id : {0, 31, -1, 1000}) EXPECT_EQ(GetMotionChannelName(id), nullptr) << id;
    for (const char* name : {"positionX", "POSITIONX", "", "PositionX ", "Channel"})
        EXPECT_EQ(GetMotionChannelId(name), kMotionChannelNone) << name;
    EXPECT_EQ(GetMotionChannelId(nullptr), kMotionChannelNone);
}

TEST(MotionChannels, ListAccessRangesAndLength) {
    nLogCapture log;
    nMotion motion("walk");
    EXPECT_FALSE(motion.GetTimeRange(nullptr, nullptr));
    EXPECT_EQ(motion.GetLength(), 0.0f);
    AddRamp(motion, kChannelPositionX, 0.5f, 0, 2, 1);
    nMotionChannel* last_x = AddRamp(motion, kChannelPositionX, 1, 0, 3, 1);
    nMotionChannel* sy = AddRamp(motion, kChannelScaleY, -1, 0, 1, 1);
    nMotionChannel* empty = motion.AddChannel(kChannelItemAlpha);
    EXPECT_EQ(motion.FindChannel(kChannelPositionX), motion.GetChannel(0));
    EXPECT_EQ(motion.GetChannel(3), empty);
    EXPECT_EQ(motion.GetChannel(4), nullptr);
    EXPECT_EQ(motion.FindChannel(kChannelFogB), nullptr);

    float start = 9, end = 9;
    ASSERT_TRUE(motion.GetTimeRange(&start, &end));
    EXPECT_EQ(start, -1.0f);
    EXPECT_EQ(end, 3.0f);
    EXPECT_EQ(motion.GetLength(), 3.0f);

    nMotionChannel* position[3];
    nMotionChannel* scale[3];
    motion.GetTransformChannels(position, nullptr, scale);
    EXPECT_EQ(position[0], last_x) << "the last channel of an id wins";
    EXPECT_EQ(position[1], nullptr);
    EXPECT_EQ(scale[1], sy);

    // Ids index per-channel tables: ones outside the table are refused.
    for (int32_t id : {-1, 31, 1 << 30}) {
        log.Clear();
        EXPECT_EQ(motion.AddChannel(id), nullptr) << id;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"[!] Channel id " + std::to_string(id) +
                                                        " is outside the channel table.\n"});
    }
    EXPECT_TRUE(motion.AddChannels(2));
    EXPECT_EQ(motion.GetChannels().GetCount(), 6u);
    EXPECT_EQ(motion.GetChannel(5)->GetId(), kMotionChannelNone);
    EXPECT_GT(motion.GetMemorySize(), sizeof(nMotion));
}

TEST(MotionChannels, EvaluatePositionWritesOnlyItsChannels) {
    nMotion motion;
    AddRamp(motion, kChannelPositionY, 0, 0, 1, 10);
    AddRamp(motion, kChannelRotationZ, 0, 0, 1, 2);
    nVector v(7, 8, 9);
    motion.EvaluatePosition(0.5f, &v, kLoopConstant);
    EXPECT_EQ(v.x, 7.0f);
    EXPECT_EQ(v.y, 5.0f);
    EXPECT_EQ(v.z, 9.0f);
    motion.EvaluatePosition(1.5f, &v, kLoopRepeat);
    EXPECT_EQ(v.y, 5.0f);
    nVector r(1, 1, 1);
    motion.EvaluateRotation(0.25f, &r, kLoopConstant);
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.z, 0.5f);
}

TEST(MotionChannels, ReduceKeysRepeatsUntilNothingGoes) {
    nMotion motion;
    nMotionChannel* line = motion.AddChannel(kChannelPositionX);
    for (int i = 0; i < 9; ++i)
        line->AddKnot(new nCurvePoint(static_cast<float>(i), 2.0f * static_cast<float>(i)));
    nMotionChannel* bump = motion.AddChannel(kChannelPositionY);
    for (float v : {0.0f, 5.0f, 0.0f}) bump->AddKnot(new nCurvePoint(bump->GetEndTime() + 1, v));
    EXPECT_EQ(motion.ReduceKeys(0.01f), 7);
    EXPECT_EQ(line->GetKnotCount(), 2u);
    EXPECT_EQ(line->GetKnot(1)->value, 16.0f);
    EXPECT_EQ(bump->GetKnotCount(), 3u);
}

TEST(QuaternionTrack, OneKeyHoldsAndResetLeavesTheRange) {
    nQuaternionTrack track;
    const nQuaternion q = nQuaternion::FromAxisAngle(0.7f, 1, 2, 3);
    track.InsertSorted(new nQuaternionKey(1.0f, q));
    for (int32_t mode = 1; mode <= 4; ++mode)
        for (float t : {-5.0f, 1.0f, 7.0f}) {
            nQuaternion out;
            track.Evaluate(t, &out, mode);
            ExpectRotation(out, q, "mode " + std::to_string(mode));
        }
    nQuaternion out = q;
    track.Evaluate(1.0f, &out, kLoopReset);
    ExpectRotation(out, q, "inside");
    track.Evaluate(2.0f, &out, kLoopReset);
    EXPECT_EQ(out.w, 1.0f);
    EXPECT_EQ(out.y, 0.0f);
}

TEST(QuaternionTrack, SlerpBetweenKeysAndLoopModes) {
    nQuaternionTrack track;
    const nQuaternion quarter = nQuaternion::FromAxisAngle(kPi / 2, 0, 1, 0);
    const nQuaternion eighth = nQuaternion::FromAxisAngle(kPi / 4, 0, 1, 0);
    // Inserted out of order: the track sorts on insertion.
    track.InsertSorted(new nQuaternionKey(1.0f, quarter));
    track.InsertSorted(new nQuaternionKey(0.0f));
    const struct {
        float t;
        int32_t mode;
        nQuaternion expected;
    } kCases[] = {
        {0.5f, kLoopConstant, eighth},
        {0.0f, kLoopConstant, {}},
        {1.0f, kLoopConstant, quarter},
        {3.0f, kLoopConstant, quarter},
        {1.5f, kLoopOscillate, eighth},
        {1.5f, kLoopRepeat, eighth},
        {1.5f, kLoopOffsetRepeat, eighth},
        {-0.5f, kLoopRepeat, eighth},
        {2.0f, kLoopReset, {}},
    };
    for (const auto& c : kCases) {
        nQuaternion out;
        track.Evaluate(c.t, &out, c.mode, 0.0f, 1.0f);
        ExpectRotation(out, c.expected,
                       "t " + std::to_string(c.t) + " mode " + std::to_string(c.mode));
    }
    nQuaternion out;
    track.Evaluate(0.25f, &out, kLoopConstant, 0.5f, 1.0f);
    ExpectRotation(out, eighth, "a range inside the keys");
}

TEST(QuaternionTrack, UnsortedKeysAndOddTimesStayOnTheKeys) {
    nLogCapture log;
    nMetaFile doc;
    Bytes keys;
    for (float t : {2.0f, 0.0f, 3.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f})
        keys.F32(t).F32s({0, 0, 0, 1});
    std::unique_ptr<nMetaTag> root(nMetaTag::nMetaTagNamed("QChannel"));
    root->AddChild(BlockTag("BinaryKeys", 5, keys.data));
    nQuaternionTrack track;
    ASSERT_TRUE(track.LoadFromTag(&doc, root.get()));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] Quaternion key time that is not a number read as 0.\n",
                                        "[*] Quaternion keys are out of time order.\n"}));
    for (int32_t mode = 0; mode <= 4; ++mode)
        for (float t : {-1.0f, 0.5f, 1.5f, 2.5f, 9.0f, std::numeric_limits<float>::infinity()}) {
            nQuaternion out;
            track.Evaluate(t, &out, mode);
            EXPECT_TRUE(out.w == out.w) << t;
            EXPECT_LE(track.GetCachedIndex(), 3);
        }
}

TEST_F(MotionDoc, QChannelBlocksAndTextKeys) {
    Bytes three;
    three.F32s({0, 0, 0, 0, 2}).F32s({1, 0, 0, 0, 0}).F32s({2, 0, 3, 0, 4});
    std::vector<uint8_t> cut = three.data;
    cut.resize(50);
    const struct {
        const char* what;
        int32_t count;
        std::vector<uint8_t> data;
        uint32_t keys;
        const char* line;
    } kCases[] = {
        {"whole", 3, three.data, 3, nullptr},
        {"count below", 2, three.data, 2, nullptr},
        {"short data", 3, cut, 2, "[*] Quaternion key block holds 2 of 3 keys.\n"},
        {"absurd count", 0x7FFFFFFF, three.data, 3,
         "[*] Quaternion key block holds 3 of 2147483647 keys.\n"},
    };
    for (const auto& c : kCases) {
        log.Clear();
        std::unique_ptr<nMetaTag> root(nMetaTag::nMetaTagNamed("QChannel"));
        root->AddChild(BlockTag("BinaryKeys", c.count, c.data));
        nQuaternionTrack track;
        ASSERT_TRUE(track.LoadFromTag(&doc, root.get())) << c.what;
        ASSERT_EQ(track.GetKeyCount(), c.keys) << c.what;
        // Normalised as read; a key with no direction is the identity.
        EXPECT_EQ(track.GetKey(0)->rotation.w, 1.0f) << c.what;
        EXPECT_EQ(track.GetKey(1)->rotation.w, 1.0f) << c.what;
        EXPECT_EQ(track.GetKey(1)->time, 1.0f) << c.what;
        if (c.keys == 3) {
            EXPECT_FLOAT_EQ(track.GetKey(2)->rotation.y, 0.6f);
            EXPECT_FLOAT_EQ(track.GetKey(2)->rotation.w, 0.8f);
        }
        EXPECT_EQ(log.Lines(),
                  c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.what;
    }

    nQuaternionTrack track;
    ASSERT_TRUE(track.LoadFromTag(
        &doc, Parse("<QChannel=<Keys=<Key=\"0:0,0,0,1\"><Key><Other=1><Key=\"2:0,3,0,4\">>>")));
    ASSERT_EQ(track.GetKeyCount(), 2u);
    EXPECT_EQ(track.GetKey(1)->time, 2.0f);
    EXPECT_FLOAT_EQ(track.GetKey(1)->rotation.y, 0.6f);
    EXPECT_TRUE(log.Has("[*] Invalid key tag while parsing quaternion channel.\n"));

    for (const char* mangled : {"1:0,0,1", "1:0,0,,1", ":0,0,0,1", "1;0,0,0,1"}) {
        log.Clear();
        EXPECT_FALSE(track.LoadFromTag(
            &doc, Parse(std::string("<QChannel=<Keys=<Key=\"0:0,0,0,1\"><Key=\"") + mangled +
                        "\"><Key=\"5:0,0,0,1\">>>")))
            << mangled;
        EXPECT_EQ(track.GetKeyCount(), 1u) << "keys read so far stay: " << mangled;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{
                                   "[*] Mangled keyframe tag while parsing quaternion channel.\n"});
    }

    log.Clear();
    EXPECT_TRUE(track.LoadFromTag(&doc, Parse("<QChannel=<Extra=1>>")));
    EXPECT_EQ(track.GetKeyCount(), 0u);
    EXPECT_TRUE(log.Has("[*] Unknown tag 'Extra' in <QChannel>.\n"));
    EXPECT_FALSE(track.LoadFromTag(&doc, Parse("<Channel>")));
    EXPECT_TRUE(log.Has(
        "[!] Could not parse motion quaternion channel. Root tag id is incorrect (Channel).\n"));
}

TEST_F(MotionDoc, LoopModeComesFromTheTagOrTheFirstCurveThatHasOne) {
    const std::string constant = "<Channel=<Curve=<PostBehavior=\"Constant\">>>";
    const std::string repeat = "<Channel=<Curve=<PostBehavior=\"Repeat\">>>";
    const std::string oscillate = "<Channel=<Curve=<PostBehavior=\"Oscillate\">>>";
    const struct {
        std::string body;
        int32_t mode;
    } kCases[] = {
        {constant + repeat + oscillate, kLoopRepeat},
        {constant + constant, kLoopConstant},
        {"", kLoopConstant},
        {"<LoopMode=\"Constant\">" + repeat, kLoopConstant},
        {"<LoopMode=\"Oscillate\">" + repeat, kLoopOscillate},
        {repeat + "<LoopMode=\"Reset\">", kLoopReset},
        {"<LoopMode=\"OffsetAndRepeat\">", kLoopOffsetRepeat},
        {"<LoopMode=\"OffsetRepeat\">" + oscillate, kLoopConstant},
    };
    for (const auto& c : kCases) {
        nMotion motion;
        motion.SetLoopMode(kLoopRepeat);
        ASSERT_TRUE(Load(motion, "<Motion=<Id=\"m\">" + c.body + ">")) << c.body;
        EXPECT_EQ(motion.GetLoopMode(), c.mode) << c.body;
    }
}

TEST_F(MotionDoc, ChannelIdsAndUnknownTags) {
    nMotion motion("NewMotion");
    ASSERT_TRUE(Load(motion, "<Motion=<Channel=<Id=\"positionX\"><Curve=<Knot=<Count=1>"
                             "<Knot=\"0:1\">>>><Channel=<Id=\"ScaleZ\"><Size=1>><Speed=2>"
                             "<UseQuaternion=1><QChannel=<Keys=<Key=\"0:0,1,0,0\">>>>"));
    EXPECT_EQ(motion.GetName(), nString("NewMotion")) << "no Id keeps the name";
    ASSERT_EQ(motion.GetChannels().GetCount(), 2u);
    EXPECT_EQ(motion.GetChannel(0)->GetId(), kMotionChannelNone);
    EXPECT_EQ(motion.GetChannel(0)->GetKnotCount(), 1u);
    EXPECT_EQ(motion.GetChannel(1)->GetId(), kChannelScaleZ);
    EXPECT_TRUE(motion.GetUseQuaternion());
    EXPECT_TRUE(motion.HasQuaternionTrack());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[*] Unknown channel id 'positionX'.\n",
                                                     "[*] Unknown tag 'Size' in <Channel>.\n",
                                                     "[*] Unknown tag 'Speed' in <Motion>.\n"}));

    // Switched on but without keys, the track plays no part.
    nMotion empty_track;
    ASSERT_TRUE(Load(empty_track, "<Motion=<UseQuaternion=True><QChannel>>"));
    EXPECT_TRUE(empty_track.GetUseQuaternion());
    EXPECT_FALSE(empty_track.HasQuaternionTrack());
    ASSERT_TRUE(Load(empty_track, "<Motion=<UseQuaternion=\"yes\">>"));
    EXPECT_FALSE(empty_track.GetUseQuaternion()) << "unreadable is false";

    log.Clear();
    EXPECT_FALSE(Load(motion, "<Motions>"));
    EXPECT_TRUE(log.Has("[!] Could not parse motion, root tag id is incorrect (Motions).\n"));
    nMotionChannel channel;
    EXPECT_FALSE(channel.LoadFromTag(&doc, Parse("<Curve>")));
    EXPECT_TRUE(log.Has("[!] Could not parse motion channel. Root tag id is incorrect (Curve).\n"));
}

TEST_F(MotionDoc, ChannelOutsideTheTableIsWrittenWithoutId) {
    nMotionChannel channel(kMotionChannelNone);
    channel.AddKnot(new nCurvePoint(0, 1));
    std::unique_ptr<nMetaTag> tag(channel.SaveToTag(&doc));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->GetChildCount(), 1);
    EXPECT_TRUE(tag->GetFirstChild()->GetName().EqualsCStr("Curve"));
    EXPECT_TRUE(log.Has("[*] Unknown motion channel type (0).\n"));
}

bool SameCurve(const nCurve& a, const nCurve& b) {
    if (a.GetKnotCount() != b.GetKnotCount()) return false;
    for (uint32_t i = 0; i < a.GetKnotCount(); ++i) {
        const nCurvePoint& x = *a.GetKnot(i);
        const nCurvePoint& y = *b.GetKnot(i);
        if (x.kind != y.kind || x.time != y.time || x.value != y.value || x.tension != y.tension ||
            x.continuity != y.continuity || x.bias != y.bias || x.in_x != y.in_x ||
            x.in_y != y.in_y || x.out_x != y.out_x || x.out_y != y.out_y)
            return false;
    }
    return true;
}

void ExpectSameMotion(const nMotion& a, const nMotion& b) {
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetLoopMode(), b.GetLoopMode());
    EXPECT_EQ(a.GetUseQuaternion(), b.GetUseQuaternion());
    ASSERT_EQ(a.GetQuaternionTrack().GetKeyCount(), b.GetQuaternionTrack().GetKeyCount());
    for (uint32_t i = 0; i < a.GetQuaternionTrack().GetKeyCount(); ++i) {
        const nQuaternionKey& x = *a.GetQuaternionTrack().GetKey(i);
        const nQuaternionKey& y = *b.GetQuaternionTrack().GetKey(i);
        EXPECT_EQ(x.time, y.time);
        EXPECT_LT(x.rotation.Distance(y.rotation), 1e-6f);
    }
    ASSERT_EQ(a.GetChannels().GetCount(), b.GetChannels().GetCount());
    for (uint32_t i = 0; i < a.GetChannels().GetCount(); ++i) {
        EXPECT_EQ(a.GetChannel(i)->GetId(), b.GetChannel(i)->GetId());
        EXPECT_TRUE(SameCurve(*a.GetChannel(i), *b.GetChannel(i))) << "channel " << i;
    }
}

// Loaded, saved and loaded again, through text in both encodings of raw
// bytes: the two loads give equal motions.
TEST_F(MotionDoc, LoadSaveLoadGivesEqualMotions) {
    for (int32_t mode = 0; mode <= 4; ++mode) {
        nMotion source("jump");
        source.SetLoopMode(mode);
        source.SetUseQuaternion(mode % 2 == 0);
        source.GetQuaternionTrack().InsertSorted(
            new nQuaternionKey(0.5f, nQuaternion::FromAxisAngle(1.0f, 0, 0, 1)));
        source.GetQuaternionTrack().InsertSorted(new nQuaternionKey(0.0f));
        AddRamp(source, kChannelPositionZ, 0, 1, 2, 3);
        nMotionChannel* fancy = source.AddChannel(kChannelFogG);
        nCurvePoint* k = new nCurvePoint(1.0f, 2.0f, nCurvePoint::kTCB);
        k->tension = 0.25f;
        k->out_y = -3.0f;
        fancy->AddKnot(k);
        source.AddChannel(kChannelItemAlpha);

        std::unique_ptr<nMetaTag> first_tag(source.SaveToTag(&doc));
        ASSERT_NE(first_tag, nullptr);
        for (int32_t encoding : {nMetaFile::kEncodingUU, nMetaFile::kEncodingY}) {
            nMotion first("NewMotion");
            ASSERT_TRUE(first.LoadFromTag(&doc, ThroughText(first_tag.get(), encoding)));
            ExpectSameMotion(source, first);
            std::unique_ptr<nMetaTag> second_tag(first.SaveToTag(&doc));
            nMotion second("NewMotion");
            ASSERT_TRUE(second.LoadFromTag(&doc, ThroughText(second_tag.get(), encoding)));
            ExpectSameMotion(first, second);
        }
        // Loop mode 1 is the default and is not written.
        const nMetaTag* loop = first_tag->GetTag("LoopMode");
        EXPECT_EQ(loop == nullptr, mode == kLoopConstant) << mode;
    }
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace
