// Tag trees, documents, paths and the math types' tags.
#include "../support/log_capture.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "foundation/nml.h"
#include "foundation/quaternion.h"
#include "foundation/vector.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

class NmlTree : public ::testing::Test {
protected:
    nLogCapture log;
    nMetaFile doc;
};

nMetaTag* Node(const char* name, std::initializer_list<nMetaTag*> children) {
    nMetaTag* tag = nMetaTag::nMetaTagNamed(name);
    for (nMetaTag* child : children) tag->AddChild(child);
    return tag;
}

TEST_F(NmlTree, FirstSiblingWinsAndValuesEndTheDescent) {
    doc.AddRoot(nMetaTag::nMetaTagInt("A", 1));
    doc.AddRoot(Node("A", {nMetaTag::nMetaTagInt("B", 2)}));
    EXPECT_EQ(doc.GetTag("A:B;"), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(doc.GetTag("A:B;", true), nullptr);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] 'A:B;' is deeper than lowest tree node.\n"}));
    EXPECT_EQ(doc.GetInt("A;", 0), 1);
}

TEST_F(NmlTree, PathForms) {
    nMetaTag* b = nMetaTag::nMetaTagFloat("B", 2.5f);
    doc.AddRoot(Node("A", {b}));
    EXPECT_EQ(doc.GetTag("A:B;"), b);
    EXPECT_EQ(doc.GetTag("A::B;"), b);
    EXPECT_EQ(doc.GetTag(":A:B;ignored:rest"), b);
    EXPECT_EQ(doc.GetTag("A;"), doc.GetFirstRoot());
    EXPECT_EQ(doc.GetTag(";", true), nullptr);
    EXPECT_EQ(doc.GetTag(":;", true), nullptr);
    EXPECT_EQ(doc.GetTag("", true), nullptr);
    EXPECT_EQ(doc.GetTag(nullptr, true), nullptr);
    EXPECT_TRUE(log.Lines().empty());

    // Without the final ';' the tag is still found; a report names the slip.
    EXPECT_EQ(doc.GetTag("A:B"), b);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(doc.GetTag("A:B", true), b);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] incomplete path 'A:B' (missing ';').\n"}));
    log.Clear();
    EXPECT_EQ(doc.GetTag("A:", true), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[!] unexpected end of path'A:'.\n",
                                                     "[*] LListID failed to find ''.\n",
                                                     "!! Error '' in 'A:' not found.\n"}));
}

TEST_F(NmlTree, MissingTagReportsBothLines) {
    doc.AddRoot(Node("A", {}));
    EXPECT_EQ(doc.GetTag("A:C;", true), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[*] LListID failed to find 'C'.\n",
                                                     "!! Error 'C' in 'A:C;' not found.\n"}));
}

TEST_F(NmlTree, TypedGetters) {
    doc.AddRoot(nMetaTag::nMetaTagFloat("F", 1.5f));
    doc.AddRoot(nMetaTag::nMetaTagInt("I", 2));
    doc.AddRoot(nMetaTag::nMetaTagBool("B", true));
    doc.AddRoot(nMetaTag::nMetaTagString("S", "text"));
    doc.AddRoot(nMetaTag::nMetaTagString("E", ""));

    EXPECT_EQ(doc.GetInt("F;", 7), 7); // a float is not an int
    EXPECT_EQ(doc.GetInt("I;", 7), 2);
    EXPECT_FLOAT_EQ(doc.GetFloat("F;", 0.0f), 1.5f);
    EXPECT_FLOAT_EQ(doc.GetFloat("I;", 9.0f), 9.0f);
    EXPECT_FLOAT_EQ(doc.ReadFloat("F;", 0.0f), 1.5f);
    EXPECT_TRUE(doc.GetBool("B;", false));
    EXPECT_FALSE(doc.GetBool("I;", false));
    EXPECT_TRUE(doc.ReadBool("I;", false)); // an int 2 reads as true
    EXPECT_TRUE(doc.ReadBool("F;", false));
    EXPECT_FALSE(doc.ReadBool("S;", false));
    EXPECT_STREQ(doc.GetString("S;", nullptr), "text");
    EXPECT_EQ(doc.GetString("E;", "default"), nullptr);
    EXPECT_STREQ(doc.GetString("Missing;", "default"), "default");
    EXPECT_EQ(doc.GetTypedTag("S;", kVariantString), doc.GetTag("S;"));
    EXPECT_EQ(doc.GetTypedTag("S;", kVariantInt), nullptr);
    EXPECT_EQ(doc.GetInt("ShadowMapping:Size;", 1024), 1024);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(NmlTree, CreateTagBuildsThePathOnce) {
    nMetaTag* strength = doc.CreateTag("Post:Bloom:Strength;");
    ASSERT_NE(strength, nullptr);
    EXPECT_EQ(strength->GetName(), nString("Strength"));
    EXPECT_EQ(doc.GetTag("Post:Bloom:Strength;"), strength);
    EXPECT_EQ(doc.CreateTag("Post:Bloom:Strength;"), strength);
    EXPECT_EQ(doc.GetRoots().GetCount(), 1);

    const nVariant value("", 0.75f);
    EXPECT_EQ(doc.SetTagValue("Post:Bloom:Strength", value), strength);
    EXPECT_FLOAT_EQ(doc.GetFloat("Post:Bloom:Strength;", 0.0f), 0.75f);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(NmlTree, CreateTagBelowAValueIsRefused) {
    doc.AddRoot(nMetaTag::nMetaTagInt("A", 1));
    EXPECT_EQ(doc.CreateTag("A:B:C;"), nullptr);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "[!] Cannot add child to tag 'A' as it is neither a pure tag or a node.\n"}));
    EXPECT_EQ(doc.GetFirstRoot()->GetChildCount(), 0);
    EXPECT_EQ(doc.CreateTag(""), nullptr);
}

// A path may build as deep a tree as a document may hold, and no deeper:
// what CreateTag builds must save and load again.
TEST_F(NmlTree, CreateTagDepthMatchesWhatDocumentsHold) {
    std::string deepest;
    for (int i = 0; i < kMetaTagMaxDepth; ++i) deepest += "A:";
    deepest.back() = ';';
    nMetaTag* leaf = doc.CreateTag(deepest.c_str());
    ASSERT_NE(leaf, nullptr);
    leaf->GetValue().SetInt(7);
    std::string text;
    ASSERT_TRUE(FormatMetaFile(&doc, text));
    nMetaFile reloaded;
    ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &reloaded));
    EXPECT_EQ(reloaded.GetInt(deepest.c_str(), 0), 7);

    nMetaFile fresh;
    EXPECT_EQ(fresh.CreateTag(("B:" + deepest).c_str()), nullptr);
    EXPECT_EQ(fresh.GetRoots().GetCount(), 0);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "[!] Cannot create tag path of 257 levels; documents nest at most 256.\n"}));
}

TEST_F(NmlTree, CreateTagKeepsBinaryValues) {
    const uint8_t bytes[] = {0, 1, 2, 0xFF};
    nVariant value;
    value.SetBinary(bytes, 4);
    nMetaTag* tag = doc.SetTagValue("Geometry:Vertices;", value);
    ASSERT_NE(tag, nullptr);
    ASSERT_EQ(tag->GetValueType(), kVariantBinary);
    ASSERT_EQ(tag->GetValue().GetBinaryLength(), 4);
    EXPECT_EQ(std::memcmp(tag->GetValue().PeekBinary(), bytes, 4), 0);
}

TEST_F(NmlTree, DeleteTag) {
    doc.CreateTag("A:B:C;");
    doc.CreateTag("A:D;");
    EXPECT_FALSE(doc.DeleteTag("A:X;"));
    EXPECT_FALSE(doc.DeleteTag("Q;"));
    EXPECT_EQ(doc.GetTag("A;")->GetChildCount(), 2);
    EXPECT_TRUE(doc.DeleteTag("A:B;"));
    EXPECT_EQ(doc.GetTag("A:B:C;"), nullptr);
    EXPECT_NE(doc.GetTag("A:D;"), nullptr);
    EXPECT_TRUE(doc.DeleteTag("A"));
    EXPECT_EQ(doc.GetRoots().GetCount(), 0);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(NmlTree, CloneCopiesValuesBinaryIncluded) {
    const uint8_t bytes[] = {9, 8, 7};
    nMetaTag* root = Node("Geometry", {nMetaTag::nMetaTagBinary("Vertices", bytes, 3),
                                       nMetaTag::nMetaTagString("Name", "box"),
                                       nMetaTag::nMetaTagFloat("Scale", 2.0f)});
    doc.AddRoot(root);
    doc.SetFileName("geo.nml");
    doc.SetBinaryEncoding(nMetaFile::kEncodingUU);

    nMetaTag* shallow = root->Clone(false);
    EXPECT_EQ(shallow->GetName(), nString("Geometry"));
    EXPECT_EQ(shallow->GetChildCount(), 0);
    delete shallow;

    nMetaFile* copy = doc.Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetFileName(), nString("geo.nml"));
    EXPECT_EQ(copy->GetBinaryEncoding(), nMetaFile::kEncodingUU);
    const nMetaTag* vertices = copy->GetTypedTag("Geometry:Vertices;", kVariantBinary);
    ASSERT_NE(vertices, nullptr);
    ASSERT_EQ(vertices->GetValue().GetBinaryLength(), 3);
    EXPECT_EQ(std::memcmp(vertices->GetValue().PeekBinary(), bytes, 3), 0);
    EXPECT_STREQ(copy->GetString("Geometry:Name;", nullptr), "box");
    EXPECT_FLOAT_EQ(copy->GetFloat("Geometry:Scale;", 0.0f), 2.0f);
    EXPECT_NE(copy->GetFirstRoot(), root);
    delete copy;
}

TEST_F(NmlTree, ChildOperations) {
    nMetaTag* root = nMetaTag::nMetaTagNamed("Root");
    doc.AddRoot(root);
    nMetaTag* a = root->AddChild(nMetaTag::nMetaTagInt("X", 1));
    nMetaTag* b = root->AddChild(nMetaTag::nMetaTagInt("Y", 2));
    nMetaTag* first = root->AddChild(nMetaTag::nMetaTagInt("X", 0), true);
    nMetaTag* between = root->InsertChild(nMetaTag::nMetaTagInt("Z", 3), b);
    nMetaTag* last = root->InsertChild(nMetaTag::nMetaTagInt("W", 4), b, true);
    EXPECT_EQ(root->AddChild(nullptr), nullptr);

    std::vector<nMetaTag*> order;
    nMetaTagIterator it;
    while (root->NextChild(it)) order.push_back(it.tag);
    EXPECT_EQ(order, (std::vector<nMetaTag*>{first, a, between, b, last}));

    nMetaTag* leaf = nMetaTag::nMetaTagInt("Leaf", 5);
    nMetaTag* orphan = nMetaTag::nMetaTagNamed("Orphan");
    EXPECT_EQ(leaf->AddChild(orphan), nullptr);
    EXPECT_EQ(leaf->InsertChild(orphan), nullptr);
    EXPECT_EQ(log.Lines().size(), 2u);
    delete orphan;
    delete leaf;

    EXPECT_EQ(b->FindParent(root), root);
    nMetaTag* deep = nMetaTag::nMetaTagNamed("D");
    first->GetValue().Reset();
    first->AddChild(deep);
    EXPECT_EQ(deep->FindParent(root), first);
    nMetaTag stranger("S");
    EXPECT_EQ(stranger.FindParent(root), nullptr);

    EXPECT_EQ(root->RemoveChildrenNamed("X"), 2);
    EXPECT_EQ(root->GetChildCount(), 3);
    EXPECT_TRUE(root->RemoveChild(between));
    EXPECT_FALSE(root->RemoveChild(&stranger));
    EXPECT_EQ(root->RemoveChildrenNamed(nullptr), 2);
    root->AddChild(nMetaTag::nMetaTagInt("X", 1));
    root->ClearContent();
    EXPECT_EQ(root->GetChildCount(), 0);

    nMetaTagIterator roots;
    EXPECT_EQ(doc.NextRoot(roots), root);
    EXPECT_EQ(doc.NextRoot(roots), nullptr);
    EXPECT_TRUE(doc.RemoveRoot(root));
    delete root;
}

// A tag linked below itself would make every walk of the tree, and its
// deletion, run forever.
TEST_F(NmlTree, TagsCannotBeLinkedBelowThemselves) {
    nMetaTag* top = nMetaTag::nMetaTagNamed("Top");
    nMetaTag* mid = top->AddChild(nMetaTag::nMetaTagNamed("Mid"));
    nMetaTag* low = mid->AddChild(nMetaTag::nMetaTagNamed("Low"));
    EXPECT_EQ(top->AddChild(top), nullptr);
    EXPECT_EQ(low->AddChild(top), nullptr);
    EXPECT_EQ(low->InsertChild(top), nullptr);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>(3, "[!] Cannot add tag 'Top' below itself.\n")));
    EXPECT_EQ(top->GetOwner(), nullptr);
    EXPECT_EQ(low->GetChildCount(), 0);
    EXPECT_EQ(top->GetChildCount(), 1);

    // A free subtree that does not hold the parent links as usual.
    nMetaTag* other = nMetaTag::nMetaTagNamed("Other");
    other->AddChild(nMetaTag::nMetaTagNamed("Leaf"));
    EXPECT_EQ(low->AddChild(other), other);
    EXPECT_EQ(doc.AddRoot(top), top);
    EXPECT_EQ(doc.GetTag("Top:Mid:Low:Other:Leaf;"), other->GetFirstChild());
}

// Runs work on a thread with a small stack, where walking a deep tree by
// recursion would overflow it.
void OnSmallStack(std::function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Trees built in code have no depth bound: deleting, cloning, searching and
// writing them must not depend on the stack. A parsed document (kept in its
// own storage) is taken apart the same way when a deep tree is linked into
// it.
TEST_F(NmlTree, DeepTreesBuiltInCodeNeedNoStack) {
    // Deep enough to overflow the small stack by recursion; the written
    // text grows with the square of the depth (one tab per level a line).
    constexpr int kDepth = 3000;
    OnSmallStack([] {
        nMetaFile document;
        const char* text = "<NML=1.0>\n<Top=<Leaf=1>>";
        ASSERT_TRUE(ParseMetaFile(text, static_cast<int32_t>(std::strlen(text)), &document));
        nMetaTag* top = document.GetTag("Top;");
        ASSERT_NE(top, nullptr);
        nMetaTag* tag = top;
        for (int i = 0; i < kDepth; ++i) tag = tag->AddChild(nMetaTag::nMetaTagNamed("N"));
        tag->AddChild(nMetaTag::nMetaTagInt("Bottom", 7));
        nMetaTag* bottom = tag->GetFirstChild();

        EXPECT_EQ(bottom->FindParent(top), tag);
        nMetaTag* clone = top->Clone(true);
        ASSERT_NE(clone, nullptr);
        const nMetaTag* deepest = clone;
        int depth = 0;
        while (deepest->GetFirstChild() && deepest->GetChildCount() == 1 + (depth == 0)) {
            deepest = deepest == clone ? deepest->GetFirstChild()->GetNextSibling()
                                       : deepest->GetFirstChild();
            ++depth;
        }
        EXPECT_EQ(deepest->GetName(), nString("Bottom"));
        EXPECT_EQ(depth, kDepth + 1);
        delete clone;

        std::string written;
        ASSERT_TRUE(FormatMetaTag(&document, top->GetFirstChild()->GetNextSibling(), 0, written));
        EXPECT_EQ(written.compare(0, 5, "<N=\n\t"), 0);
        EXPECT_NE(written.find(std::string(kDepth, '\t') + "<Bottom=7>"), std::string::npos);
        document.Clear();
    });
}

TEST_F(NmlTree, TagAccessors) {
    nMetaTag* i = nMetaTag::nMetaTagInt("I", 3);
    nMetaTag* s = nMetaTag::nMetaTagString("S", "x");
    EXPECT_TRUE(i->GetBool());
    EXPECT_FALSE(s->GetBool());
    EXPECT_STREQ(s->GetStringCStr(), "x");
    EXPECT_EQ(i->GetStringCStr(), nullptr);
    nMetaTag* node = Node("N", {i, s});
    EXPECT_EQ(node->GetTypedTag("S;", kVariantString), s);
    EXPECT_EQ(node->GetTypedTag("S;", kVariantInt), nullptr);
    delete node;
}

// ---------------------------------------------------------------------------
// Math types

TEST_F(NmlTree, VectorReadsTheFirstChildrenWhateverTheirNames) {
    nMetaTag* tag =
        Node("V", {nMetaTag::nMetaTagFloat("A", 1.0f), nMetaTag::nMetaTagFloat("B", 2.0f),
                   nMetaTag::nMetaTagFloat("C", 3.0f)});
    nVector v(9, 9, 9, 5);
    ASSERT_TRUE(v.LoadFromTag(tag));
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(v.w, 5.0f); // no fourth child

    // Hand-written ints mean their value.
    tag->AddChild(nMetaTag::nMetaTagInt("D", 4));
    tag->GetFirstChild()->GetValue().SetInt(-2);
    ASSERT_TRUE(v.LoadFromTag(tag));
    EXPECT_EQ(v.x, -2.0f);
    EXPECT_EQ(v.w, 4.0f);

    nMetaTag* short_tag = Node("V", {nMetaTag::nMetaTagFloat("A", 1.0f)});
    EXPECT_FALSE(v.LoadFromTag(short_tag));
    EXPECT_FALSE(v.LoadFromTag(nullptr));
    EXPECT_EQ(v.y, 2.0f);
    nVector2 v2;
    EXPECT_FALSE(v2.LoadFromTag(short_tag));
    delete short_tag;
    ASSERT_TRUE(v2.LoadFromTag(tag));
    EXPECT_EQ(v2.y, 2.0f);
    delete tag;
}

TEST_F(NmlTree, MathTagsRoundTrip) {
    nMatrix3 m3 = nMatrix3::FromEuler(0.3f, -1.2f, 2.0f, RotationOrderYXZ);
    nMetaTag* t3 = m3.SaveToTag();
    EXPECT_EQ(t3->GetName(), nString("Mtx3"));
    EXPECT_NE(t3->GetTag("R2:Z;"), nullptr);
    EXPECT_EQ(t3->GetTag("R2:W;"), nullptr);
    nMatrix3 back3 = nMatrix3::Identity;
    ASSERT_TRUE(back3.LoadFromTag(t3));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(back3.m[i], m3.m[i]) << i;

    nMatrix4 m4;
    for (int i = 0; i < 16; ++i) m4.m[i] = static_cast<float>(i) * 0.5f - 3.0f;
    nMetaTag* t4 = m4.SaveToTag("Pose");
    EXPECT_EQ(t4->GetName(), nString("Pose"));
    nMatrix4 back4;
    ASSERT_TRUE(back4.LoadFromTag(t4));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(back4.m[i], m4.m[i]) << i;

    nTransform transform;
    ASSERT_TRUE(transform.LoadFromTag(t4));
    EXPECT_FALSE(transform.inverse.Differs(m4.Inverse()));
    delete t4->GetChildren().GetTail();
    nMatrix4 untouched;
    EXPECT_FALSE(untouched.LoadFromTag(t4));
    EXPECT_FALSE(untouched.Differs(nMatrix4::Identity));

    const nQuaternion q(0.1f, 0.2f, 0.3f, 0.9f);
    nMetaTag* tq = q.SaveToTag();
    EXPECT_EQ(tq->GetName(), nString("Quaternion"));
    nQuaternion back_q;
    ASSERT_TRUE(back_q.LoadFromTag(tq));
    EXPECT_EQ(back_q.w, 0.9f);
    delete tq->GetChildren().GetTail();
    EXPECT_FALSE(back_q.LoadFromTag(tq));

    nMetaTag* tv = nVector(1, 2, 3, 4).SaveToTag(nullptr, true);
    EXPECT_EQ(tv->GetName(), nString("Vector"));
    EXPECT_NE(tv->GetTypedTag("W;", kVariantFloat), nullptr);
    nMetaTag* tv2 = nVector2(5, 6).SaveToTag();
    EXPECT_EQ(tv2->GetName(), nString("Vector2"));
    EXPECT_EQ(tv2->GetChildCount(), 2);
    for (nMetaTag* t : {t3, t4, tq, tv, tv2}) delete t;
}

} // namespace
