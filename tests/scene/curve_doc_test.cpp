/*
 * Checks how a curve is read from and written to document tags. Tests build a tag tree from raw
 * bytes or from text, load it into the fixture's curve and compare knots, return value and logged
 * lines. Binary blocks are cut down to the complete records they hold, while a text container with
 * fewer knots than its count is refused as a whole. The curve outlives single loads within a test,
 * so loops over cases also rely on loading to replace what was there. The last test sends a saved
 * curve through both text encodings and back.
 */
#include "scene/curve.h"
#include "scene_test_support.h"

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using scenetest::BlockTag;
using scenetest::Bytes;

// One curve and one log for each test. The two Load overloads differ in ownership: text goes
// through Parse, while a tag tree built by hand is taken over and freed.
class CurveDoc : public ::testing::Test, protected scenetest::Documents {
protected:
    bool Load(const std::string& text) { return curve.LoadFromTag(&doc, Parse(text)); }
    // Deletes the tree on return, so callers must not touch the root or its children afterwards.
    // The knots checked later must be the curve's own, since their source is gone.
    bool Load(nMetaTag* owned_root) {
        std::unique_ptr<nMetaTag> root(owned_root);
        return curve.LoadFromTag(&doc, root.get());
    }
    void ExpectKnot(uint32_t i, int32_t kind, float time, float value) {
        const nCurvePoint* k = curve.GetKnot(i);
        // Stops the helper before it follows a null pointer. A fatal failure here ends only this
        // helper, and the calling test goes on.
        ASSERT_NE(k, nullptr) << i;
        EXPECT_EQ(k->kind, kind) << i;
        EXPECT_FLOAT_EQ(k->time, time) << i;
        EXPECT_FLOAT_EQ(k->value, value) << i;
    }

    nLogCapture log;
    nCurve curve;
};

TEST_F(CurveDoc, BinaryKnotRecordsAreNineOrThirtySevenBytes) {
    Bytes data;
    // A linear knot, kind 1, is a kind byte with time and value: 1 + 2 * 4 = 9 bytes. The other
    // kinds here add seven more floats: 1 + 9 * 4 = 37.
    data.U8(1).F32s({0.0f, 1.0f});
    data.U8(5).F32s({1.0f, 2.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
    data.U8(6).F32s({2.0f, 3.0f, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(data.data.size(), 9u + 37u + 37u);
    nMetaTag* root = nMetaTag::nMetaTagNamed("Curve");
    root->AddChild(BlockTag("BinaryKnot", 3, data.data));
    ASSERT_TRUE(Load(root));
    ASSERT_EQ(curve.GetKnotCount(), 3u);
    ExpectKnot(0, 1, 0, 1);
    ExpectKnot(1, 5, 1, 2);
    ExpectKnot(2, 6, 2, 3);
    const nCurvePoint* b = curve.GetKnot(1);
    const float expected[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    // Lists the fields in the order in which the record stores them after time and value. Seven
    // different numbers make a swapped pair visible.
    const float got[] = {b->tension, b->continuity, b->bias, b->in_x, b->in_y, b->out_x, b->out_y};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(got[i], expected[i]) << i;
    EXPECT_TRUE(log.Lines().empty());
}

// A block's count is checked against its bytes: only complete records are
// knots, and a count beyond them is reported.
TEST_F(CurveDoc, ShortOrMissingBlocksGiveOnlyWhatTheyHold) {
    Bytes two_linear;
    // Two complete records of 9 bytes with the values 5 and 6, which the check of the last knot in
    // the loop counts on.
    two_linear.U8(1).F32s({0, 5}).U8(1).F32s({1, 6});
    Bytes cut = two_linear;
    // Kind 2 calls for 37 bytes, but only 1 + 4 * 4 = 17 follow, so the reader has to stop before
    // this record.
    cut.data.push_back(2);  // a third record of kind 2 ...
    cut.F32s({2, 7, 0, 0}); // ... cut short
    // The knots expected are the smaller of the count and the complete records. Only a count above
    // them is reported; a negative count, or a block without data, gives no knots and no message.
    // The absurd count must be held to the 18 bytes present.
    const struct {
        const char* what;
        int32_t count;
        std::vector<uint8_t> data;
        uint32_t knots;
        const char* line;
    } kCases[] = {
        {"exact", 2, two_linear.data, 2, nullptr},
        {"count below the data", 1, two_linear.data, 1, nullptr},
        {"count above the data", 3, two_linear.data, 2,
         "[*] Curve knot block holds 2 of 3 knots.\n"},
        {"last record cut", 3, cut.data, 2, "[*] Curve knot block holds 2 of 3 knots.\n"},
        {"absurd count", 0x7FFFFFFF, two_linear.data, 2,
         "[*] Curve knot block holds 2 of 2147483647 knots.\n"},
        {"negative count", -4, two_linear.data, 0, nullptr},
        {"no data", 2, {}, 0, nullptr},
    };
    for (const auto& c : kCases) {
        log.Clear();
        nMetaTag* root = nMetaTag::nMetaTagNamed("Curve");
        // Builds a block with a Count and no data tag at all, which is not the same as a data tag
        // of length zero.
        if (c.data.empty()) {
            nMetaTag* block = nMetaTag::nMetaTagNamed("BinaryKnot");
            block->AddChild(nMetaTag::nMetaTagInt("Count", c.count));
            root->AddChild(block);
        } else {
            root->AddChild(BlockTag("BinaryKnot", c.count, c.data));
        }
        ASSERT_TRUE(Load(root)) << c.what;
        EXPECT_EQ(curve.GetKnotCount(), c.knots) << c.what;
        // Knot i has time i and value 5 + i. With two knots the last has time 1 and value 4 + 2 =
        // 6, with one it has time 0 and value 5.
        if (c.knots) ExpectKnot(c.knots - 1, 1, static_cast<float>(c.knots - 1), 4.0f + c.knots);
        EXPECT_EQ(log.Lines(),
                  c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{})
            << c.what;
    }
}

TEST_F(CurveDoc, TextKnots) {
    // A plain Knot is "time:value", where a comma also works as the decimal sign and a missing
    // value reads as 0. KnotEx is "time:kind:value" followed by the seven shape numbers.
    ASSERT_TRUE(Load("<Curve=<Knot=<Count=4><Knot=\"0:1.5\"><Knot=\"0,5:2,25\"><Knot=\"2\">"
                     "<KnotEx=\"3:4:7:0.1:0.2:0.3:0.4:0.5:0.6:0.7\">>>"));
    ASSERT_EQ(curve.GetKnotCount(), 4u);
    ExpectKnot(0, nCurvePoint::kLinear, 0, 1.5f);
    ExpectKnot(1, nCurvePoint::kLinear, 0.5f, 2.25f);
    ExpectKnot(2, nCurvePoint::kLinear, 2, 0);
    ExpectKnot(3, nCurvePoint::kHermite, 3, 7);
    EXPECT_FLOAT_EQ(curve.GetKnot(3)->out_y, 0.7f);
    EXPECT_TRUE(log.Lines().empty());
}

// Pins the kind codes used in text and what a short KnotEx leaves behind. Missing fields read as
// -1 here, unlike the 0 of a plain Knot; code 9 and a missing code both give kNone. In the last
// case the eleventh field, 9, is ignored.
TEST_F(CurveDoc, ExtendedKnotCodesAndMissingFields) {
    const struct {
        const char* text;
        int32_t kind;
        float time, value, rest;
    } kCases[] = {
        {"1:5:3", nCurvePoint::kTCB, 1, 3, -1},
        {"1:1:3", nCurvePoint::kLinear, 1, 3, -1},
        {"1:2:3", nCurvePoint::kHermite2, 1, 3, -1},
        {"1:3:3", nCurvePoint::kBezier, 1, 3, -1},
        {"1:4:3", nCurvePoint::kHermite, 1, 3, -1},
        {"1:6:3", nCurvePoint::kStep, 1, 3, -1},
        {"1:9:3", nCurvePoint::kNone, 1, 3, -1},
        {"1", nCurvePoint::kNone, 1, -1, -1},
        {"1:0:3:8:8:8:8:8:8:8:9", nCurvePoint::kNone, 1, 3, 8},
    };
    for (const auto& c : kCases) {
        ASSERT_TRUE(Load(std::string("<Curve=<Knot=<Count=1><KnotEx=\"") + c.text + "\">>>"))
            << c.text;
        ASSERT_EQ(curve.GetKnotCount(), 1u) << c.text;
        const nCurvePoint* k = curve.GetKnot(0);
        EXPECT_EQ(k->kind, c.kind) << c.text;
        EXPECT_EQ(k->time, c.time) << c.text;
        EXPECT_EQ(k->value, c.value) << c.text;
        // A single expected value serves all seven shape fields: -1 when the text ends early, 8
        // when it supplies them.
        for (float v : {k->tension, k->continuity, k->bias, k->in_x, k->in_y, k->out_x, k->out_y})
            EXPECT_EQ(v, c.rest) << c.text;
    }
}

TEST_F(CurveDoc, KnotContainerErrors) {
    // Too few knots for the count, or a Count that is not a number in first place, discards the
    // curve. Extra knots are dropped with one message, even for two of them. Invalid tags are
    // reported but use up no place, so the valid knot after them still fills the count of 1.
    const struct {
        const char* text;
        bool result;
        uint32_t knots;
        float first_value;
        std::vector<std::string> lines;
    } kCases[] = {
        {"<Curve=<Knot=<Count=3><Knot=\"0:1\"><Knot=\"1:2\">>>",
         false,
         0,
         0,
         {"[!] <Curve> is corrupted, discarding.\n"}},
        {"<Curve=<Knot=<Count=2000000000><Knot=\"0:1\">>>",
         false,
         0,
         0,
         {"[!] <Curve> is corrupted, discarding.\n"}},
        {"<Curve=<Knot=<Count=1><Knot=\"0:1\"><Knot=\"1:2\"><Knot=\"2:2\">>>",
         true,
         1,
         1,
         {"[!] Too many knot in <Curve>, 1 expected.\n"}},
        {"<Curve=<Knot=<Count=1><KnotEx=\"0:1:1\"><KnotEx=\"1:1:2\">>>",
         true,
         1,
         1,
         {"[!] Too many knot in <Knot>, 1 specified.\n"}},
        {"<Curve=<Knot=<Knot=\"0:1\"><Count=1>>>",
         false,
         0,
         0,
         {"[!] First sub-tag in <Curve> must be the knot <Count> tag.\n"}},
        {"<Curve=<Knot=<Count=\"2\"><Knot=\"0:1\">>>",
         false,
         0,
         0,
         {"[!] First sub-tag in <Curve> must be the knot <Count> tag.\n"}},
        {"<Curve=<Knot=<Count=1><Knot><Knot=\"\"><Knot=\"4:4\">>>",
         true,
         1,
         4,
         {"[*] Invalid knot tag while parsing curve.\n",
          "[*] Invalid knot tag while parsing curve.\n"}},
        {"<Curve=<Knot=<Count=1><KnotEx=5><Key=\"1:1\"><KnotEx=\"4:1:4\">>>",
         true,
         1,
         4,
         {"[*] Invalid extended knot tag while parsing curve.\n",
          "[*] Unsupported knot tag 'Key'.\n"}},
        {"<Curve=<Knot=<Count=0>>>", true, 0, 0, {}},
    };
    for (const auto& c : kCases) {
        log.Clear();
        EXPECT_EQ(Load(c.text), c.result) << c.text;
        EXPECT_EQ(curve.GetKnotCount(), c.knots) << c.text;
        // Discarded curves have no first knot to look at.
        if (c.knots) {
            EXPECT_EQ(curve.GetKnot(0)->value, c.first_value) << c.text;
        }
        EXPECT_EQ(log.Lines(), c.lines) << c.text;
    }
}

// A mode name that is not known, or no mode at all, ends at kLoopConstant. PreBehavior is accepted
// in silence and changes nothing, whereas an unknown tag is logged without failing the load.
TEST_F(CurveDoc, LoopModesUnknownTagsAndWrongRoot) {
    const struct {
        const char* text;
        int32_t mode;
        const char* line;
    } kCases[] = {
        {"<Curve=<PostBehavior=\"Reset\">>", kLoopReset, nullptr},
        {"<Curve=<PostBehavior=\"Constant\">>", kLoopConstant, nullptr},
        {"<Curve=<PostBehavior=\"Repeat\">>", kLoopRepeat, nullptr},
        {"<Curve=<PostBehavior=\"Oscillate\">>", kLoopOscillate, nullptr},
        {"<Curve=<PostBehavior=\"OffsetRepeat\">>", kLoopOffsetRepeat, nullptr},
        {"<Curve=<PostBehavior=\"OffsetAndRepeat\">>", kLoopConstant,
         "[*] Unknown loop mode 'OffsetAndRepeat'.\n"},
        {"<Curve=<PreBehavior=\"Repeat\">>", kLoopConstant, nullptr},
        {"<Curve=<Points=1>>", kLoopConstant, "[*] Unknown tag 'Points' in <Curve>.\n"},
    };
    for (const auto& c : kCases) {
        log.Clear();
        // Set to a mode other than the default before each load, so that kLoopConstant afterwards
        // proves the load reset it.
        curve.SetPostBehavior(kLoopRepeat);
        EXPECT_TRUE(Load(c.text)) << c.text;
        EXPECT_EQ(curve.GetPostBehavior(), c.mode) << c.text;
        EXPECT_EQ(log.Lines(),
                  c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
    // The knot is handed over to the curve and not deleted here. It is there to show that a wrong
    // root is refused before anything is cleared.
    curve.AddKnot(new nCurvePoint(1, 1));
    log.Clear();
    EXPECT_FALSE(Load("<Curves=<PostBehavior=\"Repeat\">>"));
    EXPECT_TRUE(log.Has("[!] Could not parse curve. Root tag id is incorrect (Curves).\n"));
    EXPECT_EQ(curve.GetKnotCount(), 1u) << "a wrong root leaves the curve alone";
    EXPECT_FALSE(curve.LoadFromTag(&doc, nullptr));
}

// Knots keep the order they were written in; what cannot be a time is
// reported.
TEST_F(CurveDoc, OutOfOrderAndNaNTimesAreReported) {
    Bytes data;
    // The times are 1, NaN and 0.5. NaN becomes 0 and the knots are not sorted, so the curve holds
    // 1, 0, 0.5 and the order is reported once for the whole curve.
    data.U8(1).F32s({1, 1}).U8(1).F32s({std::numeric_limits<float>::quiet_NaN(), 2});
    data.U8(1).F32s({0.5f, 3});
    nMetaTag* root = nMetaTag::nMetaTagNamed("Curve");
    root->AddChild(BlockTag("BinaryKnot", 3, data.data));
    ASSERT_TRUE(Load(root));
    ExpectKnot(0, 1, 1, 1);
    ExpectKnot(1, 1, 0, 2);
    ExpectKnot(2, 1, 0.5f, 3);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] Curve knot time that is not a number read as 0.\n",
                                        "[*] Curve knots are out of time order.\n"}));
}

TEST_F(CurveDoc, WriteThenReadKeepsKnotsButNotTheLoopMode) {
    // Covers the kinds 0 to 6, with linear both first and last, so short and long records follow
    // one another in the block and a wrong record length would shift the knots after it.
    const int32_t kinds[] = {1, 2, 3, 4, 5, 6, 0, 1};
    for (uint32_t i = 0; i < 8; ++i) {
        auto* k =
            new nCurvePoint(0.25f * static_cast<float>(i), static_cast<float>(i * i), kinds[i]);
        // Linear knots get shape values as well, although their short record has no room for them.
        // That makes the loss visible below: they must come back as 0 and not as written.
        k->tension = 0.1f * static_cast<float>(i);
        k->continuity = -1.0f;
        k->bias = 2.0f;
        k->in_x = 3.0f;
        k->in_y = 4.0f;
        k->out_x = 5.0f;
        k->out_y = -6.0f;
        curve.AddKnot(k);
    }
    curve.SetPostBehavior(kLoopOscillate);
    std::unique_ptr<nMetaTag> saved(curve.SaveToTag(&doc));
    ASSERT_NE(saved, nullptr);
    // The same saved tag goes through text in both encodings of binary data, each time into a new
    // curve so that nothing carries over.
    for (int32_t encoding : {nMetaFile::kEncodingUU, nMetaFile::kEncodingY}) {
        nCurve copy;
        ASSERT_TRUE(copy.LoadFromTag(&doc, ThroughText(saved.get(), encoding)));
        // The original oscillates, but saving does not write the mode, so the copy has the
        // default.
        EXPECT_EQ(copy.GetPostBehavior(), kLoopConstant);
        ASSERT_EQ(copy.GetKnotCount(), 8u);
        for (uint32_t i = 0; i < 8; ++i) {
            const nCurvePoint& a = *curve.GetKnot(i);
            const nCurvePoint& b = *copy.GetKnot(i);
            EXPECT_EQ(b.kind, a.kind);
            // Exact comparison is right here: the floats travel as bytes in the knot block and are
            // not printed as decimals.
            EXPECT_EQ(b.time, a.time);
            EXPECT_EQ(b.value, a.value);
            const bool linear = a.kind == nCurvePoint::kLinear;
            EXPECT_EQ(b.tension, linear ? 0.0f : a.tension) << i;
            EXPECT_EQ(b.continuity, linear ? 0.0f : a.continuity) << i;
            EXPECT_EQ(b.bias, linear ? 0.0f : a.bias) << i;
            EXPECT_EQ(b.in_x, linear ? 0.0f : a.in_x) << i;
            EXPECT_EQ(b.in_y, linear ? 0.0f : a.in_y) << i;
            EXPECT_EQ(b.out_x, linear ? 0.0f : a.out_x) << i;
            EXPECT_EQ(b.out_y, linear ? 0.0f : a.out_y) << i;
        }
    }
    nCurve empty;
    // Even a curve without knots gives a tag, so callers get something to attach; it just has no
    // children.
    std::unique_ptr<nMetaTag> bare(empty.SaveToTag(&doc));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->GetChildCount(), 0) << "no knots, no block";
}

} // namespace
