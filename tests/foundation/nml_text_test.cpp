// The NML text form: parser, writer, encodings, directives and files.
#include "../support/log_capture.h"
#include "foundation/filesystem.h"
#include "foundation/log.h"
#include "foundation/metaobject.h"
#include "foundation/nml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const std::string kHeader = "<NML=1.0>\n";

class NmlText : public ::testing::Test {
protected:
    nLogCapture log;
    bool Parse(const std::string& text) {
        return ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &doc);
    }
    std::string Write(const nMetaFile& document) {
        std::string out;
        EXPECT_TRUE(FormatMetaFile(&document, out));
        return out;
    }
    nMetaFile doc;
};

// A folder on disk that goes away with the test.
class NmlFiles : public NmlText {
protected:
    void SetUp() override {
        NmlText::SetUp();
        char pattern[] = "/tmp/nml_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        NmlText::TearDown();
    }
    std::string Put(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::string dir;
};

// ---------------------------------------------------------------------------
// Header

TEST_F(NmlText, HeaderVersions) {
    EXPECT_TRUE(Parse(kHeader));
    EXPECT_EQ(doc.GetRoots().GetCount(), 0);
    EXPECT_TRUE(log.Lines().empty());

    EXPECT_TRUE(Parse("<NML=2>"));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] Newer version NML header found (2>1).\n"}));
    log.Clear();
    EXPECT_TRUE(Parse("<NML=2.5><A=1>"));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[*] Newer version NML header found (2.500>1).\n"}));
    EXPECT_EQ(doc.GetInt("A;", 0), 1);
    log.Clear();
    EXPECT_TRUE(Parse("<NML=\"x\">"));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[*] Unknown NML header version identification method.\n"}));
    log.Clear();

    EXPECT_FALSE(Parse("<XML=1>"));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[!] Unknown metafile variant.\n"}));
    log.Clear();
    EXPECT_FALSE(Parse("junk"));
    EXPECT_FALSE(Parse(""));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[!] Invalid metafile.\n", "[!] Invalid metafile.\n"}));
}

// ---------------------------------------------------------------------------
// Values

TEST_F(NmlText, NumbersBoolsAndStrings) {
    ASSERT_TRUE(Parse(kHeader + "<I=5><N=-3><F=1.5><G=1f><H=.5><J=-.5><K=12abc><E=1.5e3>"
                                "<E2=1.5e32><T=True ><U=False/*c*/><S=\"x\" ><Q=\"a\\\"b\">"
                                "<P><W =7>// note\n<Z=\"\">"));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(doc.GetInt("I;", 0), 5);
    EXPECT_EQ(doc.GetInt("N;", 0), -3);
    EXPECT_EQ(doc.GetFloat("F;", 0), 1.5f);
    EXPECT_EQ(doc.GetFloat("G;", 0), 1.0f);
    EXPECT_EQ(doc.GetFloat("H;", 0), 0.5f);
    EXPECT_EQ(doc.GetFloat("J;", 0), -0.5f);
    EXPECT_EQ(doc.GetInt("K;", 0), 12);
    EXPECT_EQ(doc.GetFloat("E;", 0), 1.5f);
    EXPECT_EQ(doc.GetFloat("E2;", 0), 150.0f);
    EXPECT_TRUE(doc.GetBool("T;", false));
    EXPECT_FALSE(doc.GetBool("U;", true));
    EXPECT_NE(doc.GetTypedTag("U;", kVariantBool), nullptr);
    EXPECT_STREQ(doc.GetString("S;", nullptr), "x");
    EXPECT_STREQ(doc.GetString("Q;", nullptr), "a\\\"b"); // escapes are kept as written
    EXPECT_EQ(doc.GetTag("P;")->GetValueType(), kVariantNone);
    EXPECT_EQ(doc.GetInt("W;", 0), 7);
    EXPECT_EQ(doc.GetTypedTag("Z;", kVariantString)->GetStringCStr(), nullptr);
    EXPECT_EQ(doc.GetRoots().GetCount(), 16);
}

// A zero byte inside a quoted string ends the text there, as it
// would for any string, so a written document reads back the same.
TEST_F(NmlText, ZeroBytesEndStrings) {
    ASSERT_TRUE(Parse(kHeader + std::string("<S=\"ab\0cd\">", 11)));
    const nMetaTag* s = doc.GetTypedTag("S;", kVariantString);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->GetStringCStr(), "ab");
    EXPECT_EQ(s->GetValue().GetStringValue().GetLength(), 2);
    nMetaFile again;
    const std::string text = Write(doc);
    ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &again));
    EXPECT_TRUE(again.GetTypedTag("S;", kVariantString)->GetValue().GetStringValue().Equals(
        s->GetValue().GetStringValue()));
    const nString range("xy\0z", nullptr);
    EXPECT_EQ(range.GetLength(), 2);
    const char bytes[] = {'p', '\0', 'q'};
    EXPECT_EQ(nString(bytes, bytes + 3).GetLength(), 1);
}

// Parsed tags live in their document's storage: one taken out of the
// document outlives it, one moved into another document goes on working
// there, and whatever code put on the heap in parsed tags (new names,
// strings, raw bytes, heap children) is freed with them; the sanitizers
// check both.
TEST_F(NmlText, ParsedTagsOutliveTheirDocumentAndFreeWhatCodeAddedToThem) {
    nMetaFile other;
    nMetaTag* kept = nullptr;
    {
        nMetaFile parsed;
        const std::string text =
            kHeader + "<Keep=<Name=\"kept\"><N=1>><Move=<S=\"s\">><Edit=<A=\"a\">>";
        ASSERT_TRUE(ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), &parsed));
        kept = parsed.GetTag("Keep;");
        ASSERT_TRUE(parsed.RemoveRoot(kept));
        nMetaTag* moved = parsed.GetTag("Move;");
        parsed.RemoveRoot(moved);
        other.AddRoot(moved);
        nMetaTag* edit = parsed.GetTag("Edit;");
        edit->SetName("Edited, with a name long enough to need the heap");
        edit->GetFirstChild()->GetValue().SetString("a string put there by code");
        edit->AddChild(nMetaTag::nMetaTagBinary("Bytes", "xyz", 3));
    }
    EXPECT_STREQ(kept->GetTag("Name;")->GetStringCStr(), "kept");
    EXPECT_EQ(other.GetString("Move:S;", nullptr), std::string("s"));
    nMetaTag* clone = kept->Clone(true);
    delete kept;
    EXPECT_EQ(clone->GetTag("N;")->GetValue().GetType(), kVariantInt);
    delete clone;
    other.Clear();
}

// Storage of freed documents serves the next parses, on whatever thread:
// documents parsed, kept, freed and parsed again side by side each keep
// their own content, large ones (many blocks) and small ones alike.
TEST_F(NmlText, DocumentsParsedWhileOthersAreFreedKeepTheirContent) {
    auto text_of = [](int id, int items) {
        std::string text = kHeader;
        for (int i = 0; i < items; ++i)
            text += "<Item=<Id=" + std::to_string(id) + "><N=" + std::to_string(i) +
                    "><Name=\"item " + std::to_string(id) + "\">>\n";
        return text;
    };
    auto check = [](const nMetaFile& document, int id, int items) {
        int count = 0;
        for (const nMetaTag* item = document.GetFirstRoot(); item;
             item = item->GetNextSibling(), ++count) {
            int32_t n = -1, got_id = -1;
            if (!item->GetTag("Id;") || !item->GetTag("Id;")->GetValue().GetInt(&got_id) ||
                got_id != id || !item->GetTag("N;") || !item->GetTag("N;")->GetValue().GetInt(&n) ||
                n != count || std::string(item->GetTag("Name;")->GetStringCStr()) !=
                                  "item " + std::to_string(id))
                return false;
        }
        return count == items;
    };
    auto run = [&](int thread, bool* ok) {
        std::vector<std::unique_ptr<nMetaFile>> kept;
        std::vector<int> ids, sizes;
        for (int round = 0; round < 12; ++round) {
            const int id = thread * 100 + round;
            const int items = (round % 3 == 0) ? 20000 : 30 + round;
            const std::string text = text_of(id, items);
            auto document = std::make_unique<nMetaFile>();
            if (!ParseMetaFile(text.data(), static_cast<int32_t>(text.size()), document.get()) ||
                !check(*document, id, items))
                *ok = false;
            if (round % 2 == 0) {
                kept.push_back(std::move(document));
                ids.push_back(id);
                sizes.push_back(items);
            }
            if (kept.size() > 3) {
                kept.erase(kept.begin());
                ids.erase(ids.begin());
                sizes.erase(sizes.begin());
            }
            for (size_t k = 0; k < kept.size(); ++k)
                if (!check(*kept[k], ids[k], sizes[k])) *ok = false;
        }
    };
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(run, t, &ok[t]);
    for (auto& thread : threads) thread.join();
    for (bool thread_ok : ok) EXPECT_TRUE(thread_ok);
}

// Every shape of tree a parse lays out in its storage takes every edit code
// makes afterwards, writes back the text it came from, and frees cleanly
// whatever the edits left in it: children added below parsed leaves and
// nodes, tags renamed, values replaced, children removed and inserted.
TEST_F(NmlText, ParsedTreesTakeEditsAndWriteBackTheirText) {
    const std::string long_name(70000, 'n');
    const std::string long_value(1 << 20, 'v');
    std::string deep;
    for (int i = 0; i < kMetaTagMaxDepth - 1; ++i) deep += "<D=\n";
    deep += "<Leaf=1>\n";
    for (int i = 0; i < kMetaTagMaxDepth - 1; ++i) deep += ">\n";
    std::string wide = "<Wide=\n";
    for (int i = 0; i < 100000; ++i) wide += "\t<C=" + std::to_string(i) + ">\n";
    wide += ">\n";
    const struct {
        const char* what;
        std::string text;
    } kDocuments[] = {
        {"leaves and nodes", "<A=\n\t<B=1>\n\t<C=\"c\">\n\t<E>\n\t<N=\n\t\t<X=1.500000>\n\t>\n>\n"},
        {"long names and values", "<" + long_name + "=\"" + long_value + "\">\n"},
        {"deep nesting", deep},
        {"many children", wide},
    };
    for (const auto& document : kDocuments) {
        SCOPED_TRACE(document.what);
        const std::string text = kHeader + document.text;
        ASSERT_TRUE(Parse(text));
        // The writer indents by depth, which the deep and wide texts do not:
        // written, parsed and written again gives the same text.
        const std::string written = Write(doc);
        if (document.text.find("<D=") == std::string::npos) {
            EXPECT_EQ(written, text);
        }
        ASSERT_TRUE(Parse(written));
        EXPECT_EQ(Write(doc), written);
    }
    ASSERT_TRUE(Parse(kHeader + wide));
    EXPECT_EQ(doc.GetFirstRoot()->GetChildCount(), 100000);
    EXPECT_EQ(doc.GetInt("Wide:C;", -1), 0);
    ASSERT_TRUE(Parse(kHeader + "<" + long_name + "=\"" + long_value + "\">"));
    EXPECT_EQ(doc.GetFirstRoot()->GetName().GetLength(), 70000);
    EXPECT_EQ(doc.GetFirstRoot()->GetValue().GetStringValue().GetLength(), 1 << 20);

    ASSERT_TRUE(Parse(kHeader + "<A=<B=1><C=\"c\"><E><N=<X=1.500000><Y=2>>>"));
    nMetaTag* a = doc.GetTag("A;");
    nMetaTag* e = doc.GetTag("A:E;");
    // A parsed pure tag has no children until code gives it some.
    EXPECT_EQ(std::as_const(*e).GetChildren().GetCount(), 0);
    EXPECT_EQ(e->GetFirstChild(), nullptr);
    ASSERT_NE(e->AddChild(nMetaTag::nMetaTagInt("Added", 7)), nullptr);
    ASSERT_NE(e->AddChild(nMetaTag::nMetaTagNamed("First"), true), nullptr);
    nMetaTag* n = doc.GetTag("A:N;");
    ASSERT_NE(n->InsertChild(nMetaTag::nMetaTagString("Mid", "m"), n->GetTag("Y;")), nullptr);
    EXPECT_TRUE(n->RemoveChild(n->GetTag("X;")));
    doc.GetTag("A:B;")->SetName("RenamedWithANameLongEnoughForTheHeap");
    doc.GetTag("A:C;")->GetValue().SetString("a string set by code");
    doc.GetTag("A:C;")->GetValue().SetName("a value's name");
    EXPECT_EQ(a->RemoveChildrenNamed("Missing"), 0);
    // A leaf that lost its value takes children; one that still has one
    // refuses them.
    nMetaTag* y = doc.GetTag("A:N:Y;");
    nMetaTag* refused = nMetaTag::nMetaTagNamed("Z");
    EXPECT_EQ(y->AddChild(refused), nullptr);
    delete refused;
    y->ClearContent();
    nMetaTag* z = nMetaTag::nMetaTagInt("Z", 3);
    ASSERT_NE(y->AddChild(z), nullptr);
    EXPECT_EQ(y->GetChildCount(), 1);
    EXPECT_EQ(z->FindParent(a), y);
    EXPECT_EQ(Write(doc), kHeader +
                              "<A=\n"
                              "\t<RenamedWithANameLongEnoughForTheHeap=1>\n"
                              "\t<C=\"a string set by code\">\n"
                              "\t<E=\n\t\t<First>\n\t\t<Added=7>\n\t>\n"
                              "\t<N=\n\t\t<Mid=\"m\">\n\t\t<Y=\n\t\t\t<Z=3>\n\t\t>\n\t>\n"
                              ">\n");
    // A parsed subtree moved out lives on after its document, edits and all.
    nMetaTag* kept = doc.GetTag("A:E;");
    EXPECT_TRUE(a->RemoveChild(kept, false));
    EXPECT_TRUE(n->GetTag("Mid;")->GetValue().SetBinary("bytes", 5));
    EXPECT_EQ(a->RemoveChildrenNamed(nullptr), 3);
    doc.Clear();
    EXPECT_EQ(kept->GetChildCount(), 2);
    EXPECT_EQ(kept->GetTag("Added;")->GetValue().GetType(), kVariantInt);
    delete kept;
    EXPECT_TRUE(log.Lines().size() == 1) << log.Text();
}

// Tags of one name share what holds it; names that differ anywhere, of
// every length up to past the shared ones, at the very end of the text and
// with a zero byte inside, each keep their own, and renaming one tag leaves
// the others of its name alone.
TEST_F(NmlText, TagNamesStayApartWhateverTheyShare) {
    std::vector<std::string> names;
    for (size_t length = 1; length <= 18; ++length) {
        const std::string base(length, 'n');
        names.push_back(base);
        // Same length and outer characters, one inner or outer character off.
        for (size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = 'm';
            names.push_back(other);
        }
    }
    names.push_back(std::string("ze\0ro", 5));
    std::string text = kHeader + "<Root=";
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& name : names) text += "<" + name + ">";
    text += "><Last>";
    ASSERT_TRUE(Parse(text)) << log.Text();
    nMetaTag* root = doc.GetFirstRoot();
    ASSERT_EQ(root->GetChildCount(), static_cast<int32_t>(2 * names.size()));
    size_t i = 0;
    for (const nMetaTag* tag = root->GetFirstChild(); tag; tag = tag->GetNextSibling(), ++i) {
        const std::string& want = names[i % names.size()];
        EXPECT_EQ(std::string(tag->GetName().CStr()), want.substr(0, want.find('\0'))) << i;
    }
    EXPECT_TRUE(doc.GetTag("Last;"));
    root->GetFirstChild()->SetName("renamed");
    root->GetFirstChild()->GetNextSibling()->SetId("also renamed");
    EXPECT_EQ(std::string(root->GetTag("n;")->GetName().CStr()), "n");
    EXPECT_EQ(std::string(root->GetTag("m;")->GetName().CStr()), "m");
    EXPECT_EQ(root->GetTag("renamed;"), root->GetFirstChild());
}

// Floats are read as the number reader reads them, in every shape of text,
// bit for bit.
TEST_F(NmlText, ParsedFloatsMatchTheNumberReader) {
    std::vector<std::string> texts = {
        "0.0",        "-0.0",         ".5",          "-.5",        "1.",       "-1.",
        ".",          "-.",           "1.5f",        "1f",         "1.2.3",    "1234567.1234567",
        "12345678.5", "1.23456789",   "-9999999.9999999", "00000001.5", "16777217.0",
        "0.0000001",  "123.456789012", "3.4028235",  "1.1754944",  "7.0e3",    "2.5e12"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> places(1, 9);
    std::uniform_real_distribution<float> any(-2e7f, 2e7f);
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        std::snprintf(buffer, sizeof buffer, "%.*f", places(rng), static_cast<double>(any(rng)));
        texts.push_back(buffer);
        std::snprintf(buffer, sizeof buffer, "%.*f", places(rng),
                      static_cast<double>(any(rng)) / 1e6);
        texts.push_back(buffer);
    }
    std::string text = kHeader;
    for (const std::string& t : texts) text += "<F=" + t + ">";
    ASSERT_TRUE(Parse(text)) << log.Text();
    size_t i = 0;
    for (const nMetaTag* tag = doc.GetFirstRoot(); tag; tag = tag->GetNextSibling(), ++i) {
        ASSERT_LT(i, texts.size());
        float read = 0.0f;
        ASSERT_TRUE(tag->GetValue().GetFloat(&read)) << texts[i];
        const std::string& t = texts[i];
        const float expected = StringToFloat(t.data(), t.data() + t.size());
        EXPECT_EQ(std::memcmp(&read, &expected, sizeof read), 0) << t;
    }
    EXPECT_EQ(i, texts.size());
}

TEST_F(NmlText, ValueAfterChildren) {
    ASSERT_TRUE(Parse(kHeader + "<A=<B=1>2>"));
    const nMetaTag* a = doc.GetTag("A;");
    EXPECT_EQ(a->GetChildCount(), 1);
    EXPECT_EQ(doc.GetInt("A;", 0), 2);
    // Only the value is written back.
    EXPECT_EQ(Write(doc), kHeader + "<A=2>\n");
}

TEST_F(NmlText, CommentsAndNesting) {
    ASSERT_TRUE(Parse("// lead\r\n" + kHeader +
                      "<Scene= /* block\n */ <Name=\"a\"> // note\n <Sub=<X=1><Y=2>> >\r\n"));
    EXPECT_STREQ(doc.GetString("Scene:Name;", nullptr), "a");
    EXPECT_EQ(doc.GetInt("Scene:Sub:Y;", 0), 2);
    EXPECT_TRUE(log.Lines().empty());
}

struct ErrorCase {
    const char* text;
    const char* line;
};

TEST_F(NmlText, MalformedDocumentsFailWithTheirLine) {
    const ErrorCase cases[] = {
        {"<A=5 >", "Unexpected trailing expression following value, metatag 'A'.\n"},
        {"<A=2<B=1>>", "Unexpected trailing expression following value, metatag 'A'.\n"},
        {"<A=1,5>", "Unexpected trailing expression following value, metatag 'A'.\n"},
        {"<A=1.5e-3>", "Unexpected trailing expression following value, metatag 'A'.\n"},
        {"<A=Truex>", "Unexpected trailing expression following value, metatag 'A'.\n"},
        {"<A=+1>", "Unexpected '43' in assignation, metatag 'A'.\n"},
        {"<A=\xe9>", "Unexpected '-23' in assignation, metatag 'A'.\n"},
        {"<A=\"x>", "Mangled string declaration, metatag 'A'.\n"},
        {"<A=\"x\"", "Unexpected EOF after string declaration, metatag 'A'.\n"},
        {"<A=\"x\" y>", "Unexpected trailing expression following string object, metatag 'A'.\n"},
        {"<A", "Mangled definition, metatag 'A'.\n"},
        {"<A=<B=1>", "Mangled definition, metatag 'A'.\n"},
        {"<A=#foo>", "Unknown preprocessor directive, metatag 'A'.\n"},
        {"<A=#append x>", "Mangled preprocessor directive, metatag 'A'.\n"},
        {"<A=#append(\"a\" )>", "Unexpected character in preprocessor directive, metatag 'A'.\n"},
        {"<A=#append()>", "Unexpected character in preprocessor directive, metatag 'A'.\n"},
        {"<A=#append(\"a)>", "Mangled shortcut declaration, metatag 'A'.\n"},
        {"<A=#append(<B)", "Mangled tag declaration in preprocessor directive, metatag 'A'.\n"},
        {"<A=#append(<B;>)>", "Preprocessor argument tag 'B;' not found, metatag 'A'.\n"},
        {"<B=1><A=#append(<B;>)>",
         "Preprocessor directive #append only support string, metatag 'B'.\n"},
        {"<A=#append(\"a\")x>",
         "Unexpected trailing expression following string object, metatag 'A'.\n"},
        {"<A==x", "Expected encoded size in binary tag 'A' declaration.\n"},
        {"<A==3x", "Expected size delimiter in binary tag 'A' declaration.\n"},
        {"<A==3:x", "Expected binary size in binary tag 'A' declaration.\n"},
        {"<A==12:9\r\nabcdefghijkl>",
         "Expected EOL following binary size in binary tag 'A' declaration.\n"},
        {"<A==3:3@\nabcd>", "Expected closing tag in tag 'A'.\n"},
        {"<A==99:3@\nabc>", "Encoded size of binary tag 'A' exceeds the text left.\n"},
        {"<A==99999999999999999999:3@\nabc>",
         "Encoded size of binary tag 'A' exceeds the text left.\n"},
        // Declared sizes beyond the encoded data are kept only up to a bound
        // that grows with the text: 16 MB of zeros from a few bytes is past it.
        {"<A==3:999999999@\nabc>", "Binary size of tag 'A' exceeds its encoded data.\n"},
        {"<A==3:16777216@\nabc>", "Binary size of tag 'A' exceeds its encoded data.\n"},
        {"<A><B>x", "Unexpected '120' outside of any tag.\n"},
        {"<A=1>>", "Unexpected '62' outside of any tag.\n"},
    };
    for (const ErrorCase& c : cases) {
        log.Clear();
        doc.CreateTag("Stale;");
        EXPECT_FALSE(Parse(kHeader + "<Good=1>" + c.text)) << c.text;
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{std::string("[!] In file '': ") + c.line}))
            << c.text;
        // The document was emptied first; the roots parsed before the
        // failure stay, the first of them whole.
        EXPECT_EQ(doc.GetTag("Stale;"), nullptr) << c.text;
        EXPECT_EQ(doc.GetFirstRoot()->GetName(), nString("Good")) << c.text;
        EXPECT_EQ(doc.GetInt("Good;", 0), 1) << c.text;
    }
}

// A binary value whose declared size exceeds what its characters encode
// decodes what is there, says so, and keeps the declared size (the rest
// zero); the document loads.
TEST_F(NmlText, BinaryValuesShortOfTheirSizeKeepTheirTag) {
    struct Case {
        std::string text;
        std::vector<uint8_t> bytes;
    };
    // Longer than a decoding block, and short by more than one.
    std::vector<uint8_t> long_short(40, 0);
    std::fill_n(long_short.begin(), 20, uint8_t('k' - 42));
    const Case cases[] = {
        {"<A==3:5@\nklm>", {'k' - 42, 'l' - 42, 'm' - 42, 0, 0}},
        {"<A==3:4@\nkl=>", {'k' - 42, 'l' - 42, 0, 0}}, // ends after a lone '='
        {"<A==4:4\n#abc>", {0, 0, 0, 0}},               // ends inside a group
        {"<A==20:40@\n" + std::string(20, 'k') + ">", long_short},
    };
    for (const Case& c : cases) {
        log.Clear();
        ASSERT_TRUE(Parse(kHeader + c.text + "<After=1>")) << c.text;
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[*] input buffer underflow.\n"}))
            << c.text;
        const nMetaTag* a = doc.GetTag("A;");
        ASSERT_NE(a, nullptr) << c.text;
        const nVariant& value = a->GetValue();
        ASSERT_EQ(value.GetBinaryLength(), static_cast<int32_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(value.PeekBinary(), value.PeekBinary() + c.bytes.size()),
                  c.bytes)
            << c.text;
        EXPECT_EQ(doc.GetInt("After;", 0), 1) << c.text;
    }
}

TEST_F(NmlText, IncludeSyntaxErrors) {
    EXPECT_FALSE(Parse(kHeader + "<A=#include x>"));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[!] Mangled #include directive in file ''.\n"}));
    log.Clear();
    for (const char* text : {"<A=#include()>", "<A=#include(\"a\",,\"b\")>", "<A=#include(\"a\""}) {
        EXPECT_FALSE(Parse(kHeader + text)) << text;
        EXPECT_TRUE(log.Has("[!] Unexpected character in #include directive.\n")) << text;
        log.Clear();
    }
}

TEST_F(NmlText, DeepNestingIsRefused) {
    std::string deep = kHeader;
    for (int i = 0; i < 100000; ++i) deep += "<A=";
    EXPECT_FALSE(Parse(deep));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[!] In file '': Tags nested too deeply, metatag 'A'.\n"}));
    // What the failed parse kept is a document like any other: it writes and
    // reads back, as deep as it is.
    const std::string kept = Write(doc);
    nMetaFile reread;
    EXPECT_TRUE(ParseMetaFile(kept.data(), static_cast<int32_t>(kept.size()), &reread));
    EXPECT_EQ(Write(reread), kept);
    std::string fine = kHeader;
    for (int i = 0; i < 200; ++i) fine += "<A=";
    fine += "1";
    for (int i = 0; i < 200; ++i) fine += ">";
    EXPECT_TRUE(Parse(fine));
}

TEST_F(NmlText, Append) {
    ASSERT_TRUE(Parse(kHeader + "<S=\"a\"><A=#append(\"x\", <S;>, \"y\")><B=#append(\"a\",\"b\") >"
                                "<R=<In=\"in\"><C=#append(<R:In;>)>>"));
    EXPECT_STREQ(doc.GetString("A;", nullptr), "xay");
    EXPECT_STREQ(doc.GetString("B;", nullptr), "ab");
    EXPECT_STREQ(doc.GetString("R:C;", nullptr), "in");
}

// What text makes the parser do beyond reading it (join, compare, parse
// again) is bounded by a small multiple of the text: a hostile document
// costs what its size says.

std::string Repeat(const std::string& piece, int count) {
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// The only line logged starts with head and ends with tail.
void ExpectOneLine(const nLogCapture& log, const std::string& head, const std::string& tail) {
    ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
    const std::string& line = log.Lines()[0];
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_TRUE(line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
        << line;
}

int64_t StringBytes(const nMetaFile& document) {
    int64_t total = 0;
    for (const nMetaTag* root = document.GetFirstRoot(); root; root = root->GetNextSibling())
        total += root->GetValue().GetStringValue().GetLength();
    return total;
}

TEST_F(NmlText, AppendJoinsAtMostAMultipleOfTheText) {
    // Each string joins 64 copies of the one before: 64 bytes, 4 KB, 256 KB,
    // 16 MB, 1 GB from 2 KB of text.
    std::string bomb = kHeader + "<L0=\"" + std::string(64, 'x') + "\">";
    for (int level = 1; level <= 4; ++level)
        bomb += "<L" + std::to_string(level) + "=#append(" +
                Repeat("<L" + std::to_string(level - 1) + ";>,", 63) + "<L" +
                std::to_string(level - 1) + ";>)>";
    EXPECT_FALSE(Parse(bomb));
    // Refused at the first level beyond what 2 KB of text may join, with no
    // more than about a megabyte joined.
    ExpectOneLine(log, "[!] In file '': Text joined by #append exceeds its limit of ",
                  " bytes for " + std::to_string(bomb.size()) + " bytes of text, metatag 'L3'.\n");
    EXPECT_EQ(doc.GetTag("L3;")->GetValueType(), kVariantNone);
    EXPECT_EQ(StringBytes(doc), 64 + 64 * 64 + 64 * 64 * 64);

    // Real joins pass, also beyond the floor when the text is long: a 64 KB
    // string joined 24 times, and a short prefix joined 20000 times.
    log.Clear();
    const std::string base(65536, 'p');
    ASSERT_TRUE(Parse(kHeader + "<Base=\"" + base + "\"><All=#append(" + Repeat("<Base;>, ", 23) +
                      "<Base;>)>"));
    EXPECT_EQ(doc.GetTag("All;")->GetValue().GetStringValue().GetLength(), 24 * 65536);
    ASSERT_TRUE(Parse(kHeader + "<Path=\"textures/crates/\">" +
                      Repeat("<T=#append(<Path;>, \"wood.tga\")>", 20000)));
    EXPECT_EQ(StringBytes(doc), 16 + 20000 * 24);
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

TEST_F(NmlText, AppendLookupsCompareAtMostAMultipleOfTheText) {
    // 20000 arguments that each name the last of 20000 roots: 400 million
    // comparisons from 300 KB of text.
    const std::string roots = Repeat("<a>", 20000) + "<Last=\"x\">";
    EXPECT_FALSE(Parse(kHeader + roots + "<Q=#append(" + Repeat("<Last;>,", 19999) + "<Last;>)>"));
    ExpectOneLine(log, "[!] In file '': Tags looked up by #append exceed their limit of ",
                  " metatag 'Q'.\n");

    // Tags found early pass however many lookups there are, and one lookup
    // past many siblings too.
    log.Clear();
    ASSERT_TRUE(Parse(kHeader + "<First=\"f\">" + Repeat("<T=#append(<First;>)>", 20000) + roots +
                      "<One=#append(<Last;>)>"));
    EXPECT_STREQ(doc.GetString("One;", nullptr), "x");
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

TEST_F(NmlText, ParseMetaTagAlone) {
    const std::string text = " <A=<B=1>> <C>";
    const char* next = nullptr;
    nMetaTag tag;
    ASSERT_TRUE(ParseMetaTag(&tag, &doc, text.data(), text.data() + text.size(), &next));
    EXPECT_EQ(tag.GetName(), nString("A"));
    EXPECT_EQ(next, text.data() + 10);
    const std::string bad = "<A=<B=1 x>>";
    EXPECT_FALSE(ParseMetaTag(&tag, &doc, bad.data(), bad.data() + bad.size(), &next));
    EXPECT_EQ(tag.GetChildCount(), 0);
}

// ---------------------------------------------------------------------------
// Raw bytes

TEST_F(NmlText, EncodingsByHand) {
    const uint8_t specials[] = {0x00, 0x13, 0xD6, 0xE0, 0xE3, 'A'};
    char out[64];
    ASSERT_EQ(YEncode(specials, 6, nullptr, 0), 10);
    ASSERT_EQ(YEncode(specials, 6, out, sizeof out), 10);
    EXPECT_EQ(std::string(out, 10), "*=}=@=J=Mk");
    uint8_t back[8];
    EXPECT_EQ(YDecode(out, 10, back, 6), 6);
    EXPECT_EQ(std::memcmp(back, specials, 6), 0);

    const uint8_t cat[] = {'C', 'a', 't'};
    ASSERT_EQ(UUEncode(cat, 3, out, sizeof out), 6);
    EXPECT_EQ(std::string(out, 6), "#0V%T\n");
    // A full line holds 45 bytes; the 46th starts a second line.
    uint8_t many[46] = {};
    EXPECT_EQ(UUEncode(many, 45, nullptr, 0), 62);
    EXPECT_EQ(UUEncode(many, 46, nullptr, 0), 62 + 6);
    ASSERT_EQ(UUEncode(many, 45, out, sizeof out), 62);
    EXPECT_EQ(out[0], 'M');
    EXPECT_EQ(out[1], ' '); // zero is written as a space

    // yEnc lines break before the byte after 64 characters.
    std::vector<uint8_t> row(130, 'a');
    std::vector<char> text(200);
    const int32_t n = YEncode(row.data(), 130, text.data(), 200);
    EXPECT_EQ(n, 132);
    EXPECT_EQ(text[64], '\n');
    EXPECT_EQ(text[129], '\n');
    EXPECT_TRUE(log.Lines().empty());

    EXPECT_EQ(YEncode(row.data(), 3, text.data(), 200, 0), 0);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[!] invalid line-feed size for yEncoding.\n"}));
    log.Clear();
    EXPECT_EQ(YDecode("ab=", 3, back, 8), 2);
    EXPECT_EQ(UUDecode("#0V", 3, back, 3), 0);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[*] input buffer underflow.\n",
                                                     "[*] input buffer underflow.\n"}));
}

// yEnc text decodes the same wherever its escapes and line feeds fall
// against the blocks plain runs are decoded in, and wherever the text or the
// room for the bytes ends (an underflow is reported once).
TEST_F(NmlText, YDecodeAgreesWithTheCharacterRules) {
    const auto reference = [](const std::string& text, int32_t capacity, bool* short_text) {
        std::vector<uint8_t> out;
        size_t p = 0;
        *short_text = false;
        while (int32_t(out.size()) < capacity) {
            if (p >= text.size()) {
                *short_text = true;
                break;
            }
            const auto c = static_cast<uint8_t>(text[p++]);
            if (c == '\n') continue;
            if (c == '=') {
                if (p >= text.size()) {
                    *short_text = true;
                    break;
                }
                out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(text[p++]) - 106));
            } else {
                out.push_back(static_cast<uint8_t>(c - 42));
            }
        }
        return out;
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        std::string text(size_t(rng() % 90), 'a');
        for (char& c : text) c = static_cast<char>('!' + rng() % 90);
        // A few escapes and line feeds at places of every phase.
        for (int k = 0; k < int(rng() % 4); ++k) {
            if (text.empty()) break;
            const size_t at = rng() % text.size();
            text[at] = (rng() & 1) ? '\n' : '=';
        }
        const int32_t capacity = 1 + int32_t(rng() % 100);
        bool short_text = false;
        const std::vector<uint8_t> expected = reference(text, capacity, &short_text);
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        log.Clear();
        const int32_t produced = YDecode(text.data(), int32_t(text.size()), out.data(), capacity);
        ASSERT_EQ(produced, int32_t(expected.size())) << text << " / " << capacity;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << text;
        EXPECT_EQ(log.Lines().size(), short_text ? 1u : 0u) << text << " / " << capacity;
    }
}

TEST_F(NmlText, BinaryTagsRoundTripInBothEncodings) {
    std::mt19937 rng(7);
    for (int32_t encoding : {nMetaFile::kEncodingY, nMetaFile::kEncodingUU}) {
        nMetaFile source;
        source.SetBinaryEncoding(encoding);
        std::vector<std::vector<uint8_t>> values;
        for (int length : {1, 2, 3, 4, 44, 45, 46, 63, 64, 65, 200, 4099}) {
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            for (auto& b : bytes) b = static_cast<uint8_t>(rng());
            // Every escaped byte, in runs that straddle line breaks.
            for (size_t i = 0; i < bytes.size(); i += 5) bytes[i] = "\x00\x13\xD6\xE0\xE3"[i % 5];
            values.push_back(bytes);
            source.AddRoot(nMetaTag::nMetaTagBinary("Data", bytes.data(), length));
        }
        source.AddRoot(nMetaTag::nMetaTagBinary("Empty", nullptr, 0));
        const std::string text = Write(source);
        ASSERT_TRUE(Parse(text)) << encoding;
        size_t i = 0;
        for (auto* tag = doc.GetFirstRoot(); tag && i < values.size();
             tag = tag->GetNextSibling(), ++i) {
            ASSERT_EQ(tag->GetValueType(), kVariantBinary);
            ASSERT_EQ(tag->GetValue().GetBinaryLength(), static_cast<int32_t>(values[i].size()));
            EXPECT_EQ(std::memcmp(tag->GetValue().PeekBinary(), values[i].data(), values[i].size()),
                      0);
        }
        EXPECT_EQ(i, values.size());
        EXPECT_EQ(doc.GetTag("Empty;")->GetValueType(), kVariantNone);
        doc.SetBinaryEncoding(encoding);
        EXPECT_EQ(Write(doc), text); // byte for byte
    }
    EXPECT_TRUE(log.Lines().empty());
}

// ---------------------------------------------------------------------------
// Writer

TEST_F(NmlText, WriterOutput) {
    nMetaTag* scene = doc.CreateTag("Scene;");
    scene->AddChild(nMetaTag::nMetaTagString("Name", "a"));
    scene->AddChild(nMetaTag::nMetaTagInt("Count", 3));
    EXPECT_EQ(Write(doc), "<NML=1.0>\n<Scene=\n\t<Name=\"a\">\n\t<Count=3>\n>\n");
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string DataPath(const char* name) { return std::string(OV_NML_TEST_DATA "/") + name; }

// A document of every kind of value; the golden files hold its text in
// both encodings.
void BuildGoldenDocument(nMetaFile& document) {
    nMetaTag* project = document.CreateTag("Project;");
    project->AddChild(nMetaTag::nMetaTagString("Title", "Demo \\\"one\\\""));
    project->AddChild(nMetaTag::nMetaTagBool("Fullscreen", false));
    project->AddChild(nMetaTag::nMetaTagInt("Width", -800));
    project->AddChild(nMetaTag::nMetaTagFloat("Gamma", 1.5f));
    project->AddChild(nMetaTag::nMetaTagFloat("Tiny", 1e-7f));
    project->AddChild(nMetaTag::nMetaTagFloat("Tenth", 0.1f));
    project->AddChild(nMetaTag::nMetaTagNamed("Empty"));
    nMetaTag* post = project->AddChild(nMetaTag::nMetaTagNamed("Post"));
    post->AddChild(nMetaTag::nMetaTagFloat("Strength", -0.25f));
    uint8_t bytes[100];
    for (int i = 0; i < 100; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 0x13);
    project->AddChild(nMetaTag::nMetaTagBinary("Blob", bytes, 100));
    document.AddRoot(nMetaTag::nMetaTagNamed("Second"));
}

TEST_F(NmlText, WriterMatchesGoldenText) {
    for (int32_t encoding : {nMetaFile::kEncodingY, nMetaFile::kEncodingUU}) {
        nMetaFile document;
        BuildGoldenDocument(document);
        document.SetBinaryEncoding(encoding);
        const std::string text = Write(document);
        const std::string golden = ReadWhole(
            DataPath(encoding == nMetaFile::kEncodingY ? "golden_yenc.nml" : "golden_uu.nml"));
        EXPECT_EQ(text, golden) << encoding;
        ASSERT_TRUE(Parse(golden));
        doc.SetBinaryEncoding(encoding);
        EXPECT_EQ(Write(doc), golden);
    }
    EXPECT_TRUE(log.Lines().empty());
}

// Floats are written so that they load back bit for bit, through a reader
// that takes no signed exponents and sums digits in single precision.
TEST_F(NmlText, FloatsReloadExactly) {
    nMetaFile source;
    std::vector<float> values = {1.5f,  0.1f,         -2.25f,    1e-7f,       3.14159265f,
                                 1e10f, 123456789.0f, FLT_MAX,   -FLT_MAX,    1e-20f,
                                 -0.0f, INFINITY,     -INFINITY, 16777217.0f, 0.3f};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
    for (int i = 0; i < 2000; ++i) values.push_back(wide(rng));
    // Small fractions: a few have no text at all in that reader; those come
    // back one unit in the last place away.
    std::uniform_real_distribution<float> narrow(-2.0f, 2.0f);
    // Whole numbers above 2^24 read from a text: their nearest decimal often
    // reads back as a neighbour, while other digits read as the value.
    values.push_back(16002101248.0f);
    values.push_back(-16002101248.0f);
    const size_t exact = values.size();
    for (int i = 0; i < 2000; ++i) values.push_back(narrow(rng));
    // Whole numbers above 2^24 of every size, by their bits: some have no
    // text in that reader either.
    std::uniform_int_distribution<uint32_t> large_bits(0x4B800000u, 0x7F7FFFFFu);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t bits = large_bits(rng);
        float large = 0.0f;
        std::memcpy(&large, &bits, sizeof large);
        values.push_back((i & 1) ? -large : large);
    }

    for (float v : values) source.AddRoot(nMetaTag::nMetaTagFloat("F", v));
    const std::string text = Write(source);
    EXPECT_NE(text.find("<F=1.500000>\n"), std::string::npos);
    ASSERT_TRUE(Parse(text));
    size_t i = 0;
    for (auto* tag = doc.GetFirstRoot(); tag; tag = tag->GetNextSibling(), ++i) {
        float read = 0.0f;
        ASSERT_TRUE(tag->GetValue().GetFloat(&read));
        if (i < exact)
            EXPECT_EQ(std::memcmp(&read, &values[i], sizeof(float)), 0) << values[i];
        else
            EXPECT_LE(std::fabs(read - values[i]),
                      std::fabs(std::nextafter(values[i], 0.0f) - values[i]))
                << values[i];
    }
    EXPECT_EQ(i, values.size());
    EXPECT_TRUE(log.Lines().empty());
}

// The texts stored documents hold for floats: "%f" where it reads back,
// else the fewest decimals past six that do, else whole digits or another
// text the reader turns into the value. Each reads back bit for bit.
TEST_F(NmlText, FloatTextsAsStoredDocumentsHoldThem) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {1.5f, "1.500000"},
        {0.1f, "0.100000"},
        {-0.25f, "-0.250000"},
        {0.3f, "0.300000"},
        {0.999999f, "0.999999"},
        {2.5e-5f, "0.000025"},
        {1e-7f, "0.0000001"},
        {3.14159265f, "3.1415927"},
        {0.1234567f, "0.1234567"},
        {-7.654321f, "-7.654321"},
        {6.0221e-3f, "0.0060221"},
        {7.0000005f, "7.0000005"},
        {1e-20f, "0.00000000000000000001"},
        {1e10f, "10000000000.000000"},
        {123456789.0f, "123456792.000000"},
        {16777217.0f, "16777216.000000"},
        {16002101248.0f, "16002101800.0"},
        {FLT_MAX, "340282346638528859811704183484516925440.000000"},
    };
    for (const auto& c : cases) {
        nMetaFile source;
        source.AddRoot(nMetaTag::nMetaTagFloat("F", c.value));
        EXPECT_EQ(Write(source), kHeader + "<F=" + c.text + ">\n") << c.value;
        ASSERT_TRUE(Parse(kHeader + "<F=" + c.text + ">"));
        float read = 0.0f;
        ASSERT_TRUE(doc.GetFirstRoot()->GetValue().GetFloat(&read));
        EXPECT_EQ(std::memcmp(&read, &c.value, sizeof read), 0) << c.text;
    }
    EXPECT_TRUE(log.Lines().empty());
}

// Whatever a number text reads as, the writer finds a text for it again:
// a loaded document saves and reloads unchanged.
TEST_F(NmlText, FloatsReadFromTextSaveBackExactly) {
    std::mt19937 rng(5);
    std::string text = kHeader;
    for (int i = 0; i < 3000; ++i) {
        std::string number = (rng() & 1) ? "-" : "";
        // Now and then as many whole digits as the largest float has.
        const int whole_digits = static_cast<int>((i % 4 == 0) ? rng() % 40 : rng() % 9);
        for (int d = 0; d < whole_digits; ++d) number += static_cast<char>('0' + rng() % 10);
        number += '.';
        const int zeros = static_cast<int>(rng() % 32);
        number.append(static_cast<size_t>(zeros), '0');
        const int digits = static_cast<int>(rng() % 12);
        for (int d = 0; d < digits; ++d) number += static_cast<char>('0' + rng() % 10);
        text += "<F=" + number + ">";
    }
    ASSERT_TRUE(Parse(text));
    const std::string written = Write(doc);
    nMetaFile reloaded;
    ASSERT_TRUE(ParseMetaFile(written.data(), static_cast<int32_t>(written.size()), &reloaded));
    const nMetaTag* b = reloaded.GetFirstRoot();
    for (const nMetaTag* a = doc.GetFirstRoot(); a && b;
         a = a->GetNextSibling(), b = b->GetNextSibling()) {
        float fa = 0.0f, fb = 0.0f;
        a->GetValue().GetFloat(&fa);
        b->GetValue().GetFloat(&fb);
        EXPECT_EQ(std::memcmp(&fa, &fb, sizeof(float)), 0) << fa << " " << fb;
    }
    EXPECT_EQ(Write(reloaded), written);
}

TEST_F(NmlText, UnwritableValuesStayLoadable) {
    nMetaFile source;
    source.AddRoot(nMetaTag::nMetaTagFloat("N", NAN));
    source.AddRoot(nMetaTag::nMetaTagString("S", "say \"hi\" \\"));
    source.AddRoot(nMetaTag::nMetaTagInt("a-b c", 1));
    source.AddRoot(nMetaTag::nMetaTagInt("After", 2));
    const std::string text = Write(source);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "[*] Tag 'N' holds no number; written as 0.\n",
                  "[*] String of tag 'S' holds unescaped quotes or backslashes; written "
                  "with added backslashes.\n",
                  "[*] Tag name 'a-b c' cannot be written as it is; written as 'a_b_c'.\n"}));
    ASSERT_TRUE(Parse(text));
    EXPECT_EQ(doc.GetFloat("N;", 1.0f), 0.0f);
    EXPECT_STREQ(doc.GetString("S;", nullptr), "say \\\"hi\\\" \\\\");
    EXPECT_EQ(doc.GetInt("a_b_c;", 0), 1);
    EXPECT_EQ(doc.GetInt("After;", 0), 2);
}

// ---------------------------------------------------------------------------
// Files

TEST_F(NmlFiles, LoadAndSave) {
    const std::string path = Put("a.nml", kHeader + "<A=<B=1>>");
    ASSERT_TRUE(LoadMetaFile(path.c_str(), &doc));
    EXPECT_EQ(doc.GetFileName(), nString(path.c_str()));
    EXPECT_EQ(doc.GetInt("A:B;", 0), 1);

    doc.CreateTag("A:C;")->GetValue().SetString("new");
    const std::string out = dir + "/out.nml";
    ASSERT_TRUE(SaveMetaFile(out.c_str(), &doc));
    EXPECT_EQ(doc.GetFileName(), nString(path.c_str()));
    EXPECT_EQ(ReadWhole(out), kHeader + "<A=\n\t<B=1>\n\t<C=\"new\">\n>\n");

    nMetaFile* loaded = NewMetaFileFromFile(out.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetString("A:C;", nullptr), "new");
    delete loaded;
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(NmlFiles, LoadFailures) {
    doc.CreateTag("Keep;");
    EXPECT_FALSE(LoadMetaFile(nullptr, &doc));
    EXPECT_FALSE(LoadMetaFile("", &doc));
    const std::string missing = dir + "/missing.nml";
    EXPECT_FALSE(LoadMetaFile(missing.c_str(), &doc));
    const std::string empty = Put("empty.nml", "");
    EXPECT_FALSE(LoadMetaFile(empty.c_str(), &doc));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[!] No filename specified.\n", "[!] No filename specified.\n",
                               "[*] Could not access file '" + missing + "'.\n",
                               "[*] Could not access file '" + empty + "'.\n"}));
    EXPECT_NE(doc.GetTag("Keep;"), nullptr); // untouched
    log.Clear();

    const std::string bad = Put("bad.nml", kHeader + "<A=1><B=+>");
    doc.SetFileName("before");
    EXPECT_FALSE(LoadMetaFile(bad.c_str(), &doc));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[!] In file '" + bad +
                                            "': Unexpected '43' in assignation, metatag 'B'.\n",
                                        "[*] Failed to load metafile '" + bad + "'.\n"}));
    // What was parsed before the failure stays, without the file name.
    EXPECT_EQ(doc.GetRoots().GetCount(), 2);
    EXPECT_EQ(doc.GetInt("A;", 0), 1);
    EXPECT_EQ(doc.GetTag("Keep;"), nullptr);
    EXPECT_TRUE(doc.GetFileName().IsEmpty());
    EXPECT_EQ(NewMetaFileFromFile(bad.c_str()), nullptr);

    log.Clear();
    const std::string unwritable = dir + "/no/such/dir/x.nml";
    EXPECT_FALSE(SaveMetaFile(unwritable.c_str(), &doc));
    // No name is a failure with a line of its own, as for a load.
    EXPECT_FALSE(SaveMetaFile(nullptr, &doc));
    EXPECT_FALSE(SaveMetaFile("", &doc));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[!] Failed to open ML output '" + unwritable + "'.\n",
                                        "[!] No filename specified.\n",
                                        "[!] No filename specified.\n"}));
}

TEST_F(NmlFiles, LoadsThroughTheMemoryCache) {
    const std::string path = Put("cached.nml", kHeader + "<V=42>");
    ASSERT_TRUE(CacheFileInMemory(path.c_str()));
    std::filesystem::remove(path);
    ASSERT_TRUE(LoadMetaFile(path.c_str(), &doc));
    EXPECT_EQ(doc.GetInt("V;", 0), 42);
}

TEST_F(NmlFiles, IncludeMovesTheRootsOfTheLastName) {
    const std::string x = Put("x.nml", kHeader + "<FromX=1>");
    const std::string y = Put("y.nml", kHeader + "<S=\"own\"><FromY=#append(<S;>)><Two=2>");
    const std::string main = Put("main.nml", kHeader + "<S=\"main\"><Inc=<Before=0>#include(\"" +
                                                 x + "\",\"" + y + "\")<After=3>>");
    ASSERT_TRUE(LoadMetaFile(main.c_str(), &doc));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(doc.GetTag("Inc:FromX;"), nullptr);
    // The included file's #append sees only its own tags.
    EXPECT_STREQ(doc.GetString("Inc:FromY;", nullptr), "own");
    std::vector<std::string> names;
    for (auto* t = doc.GetTag("Inc;")->GetFirstChild(); t; t = t->GetNextSibling())
        names.emplace_back(t->GetName().CStr());
    EXPECT_EQ(names, (std::vector<std::string>{"Before", "S", "FromY", "Two", "After"}));
}

TEST_F(NmlFiles, IncludeFailuresAreLoggedAndSkipped) {
    const std::string missing = dir + "/none.nml";
    const std::string self = dir + "/self.nml";
    Put("self.nml",
        kHeader + "<A=#include(\"" + self + "\")><B=#include(\"" + missing + "\")><C=1>");
    ASSERT_TRUE(LoadMetaFile(self.c_str(), &doc));
    EXPECT_EQ(doc.GetInt("C;", 0), 1);
    EXPECT_EQ(
        log.Lines(),
        (std::vector<std::string>{
            "[!] In file '" + self + "': #include of '" + self + "' refused: it includes itself.\n",
            "[!] Failed to include external NML file '" + self + "' from file '" + self + "'.\n",
            "[*] Could not access file '" + missing + "'.\n",
            "[!] Failed to include external NML file '" + missing + "' from file '" + self +
                "'.\n"}));
}

TEST_F(NmlFiles, IncludeCyclesAndChainsAreBounded) {
    // a includes b includes a ...: cut where a comes round again.
    const std::string a = dir + "/a.nml", b = dir + "/b.nml";
    Put("a.nml", kHeader + "<InA=#include(\"" + b + "\")>");
    Put("b.nml", kHeader + "<InB=#include(\"" + a + "\")>");
    ASSERT_TRUE(LoadMetaFile(a.c_str(), &doc));
    EXPECT_NE(doc.GetTag("InA:InB;"), nullptr);
    log.Clear();

    // A chain of distinct files stops at the include depth bound.
    for (int i = 0; i < 40; ++i)
        Put("c" + std::to_string(i) + ".nml",
            kHeader + "<L=#include(\"" + dir + "/c" + std::to_string(i + 1) + ".nml\")>");
    Put("c40.nml", kHeader + "<End=1>");
    ASSERT_TRUE(LoadMetaFile((dir + "/c0.nml").c_str(), &doc));
    EXPECT_TRUE(log.Has("[!] In file '" + dir + "/c16.nml': #include of '" + dir +
                        "/c17.nml' refused: includes nested too deeply.\n"));
    EXPECT_NE(doc.GetTag("L:L:L:L:L:L:L:L:L:L:L:L:L:L:L:L;"), nullptr);
}

// Directives past the load's count of includes are refused without a line
// each: one line says how many there were.
TEST_F(NmlFiles, IncludesPastTheBudgetAreCountedInOneLine) {
    const std::string part = Put("part.nml", kHeader + "<P=1>");
    std::string many = kHeader;
    for (int i = 0; i < 10000; ++i) many += "<I=#include(\"" + part + "\")>";
    const std::string many_path = Put("many.nml", many);
    ASSERT_TRUE(LoadMetaFile(many_path.c_str(), &doc));
    EXPECT_NE(doc.GetTag("I:P;"), nullptr);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[!] In file '" + many_path +
                               "': 5904 #include directives refused: more than 4096 in one load.\n"}));
}

TEST_F(NmlFiles, RepeatedIncludesParseAtMostAMultipleOfTheTextRead) {
    // 12 KB of tags included 400 times under three spellings of its name:
    // 4.8 MB of text to parse from 28 KB of files.
    const std::string part = kHeader + Repeat("<a>", 4000);
    const std::string part_path = Put("part.nml", part);
    const std::string names[] = {part_path, dir + "//part.nml", dir + "/./part.nml"};
    std::string fan = kHeader;
    for (int i = 0; i < 400; ++i) fan += "<I=#include(\"" + names[i % 3] + "\")>";
    const std::string fan_path = Put("fan.nml", fan);
    ASSERT_TRUE(LoadMetaFile(fan_path.c_str(), &doc));
    int copies = 0;
    for (const nMetaTag* root = doc.GetFirstRoot(); root; root = root->GetNextSibling())
        copies += root->GetChildCount() > 0 ? 1 : 0;
    // What was parsed again stays within about a megabyte.
    EXPECT_GT(copies, 1);
    EXPECT_LT(static_cast<int64_t>(copies) * static_cast<int64_t>(part.size()), int64_t{2} << 20);
    // One line tells how many were refused, and why.
    ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
    EXPECT_EQ(log.Lines()[0].rfind("[!] In file '" + fan_path + "': " +
                                       std::to_string(400 - copies) +
                                       " #include directives refused: included files exceed "
                                       "their limit of ",
                                   0),
              0u)
        << log.Text();

    // A large file of its own is taken, beyond the floor, and so is a copy
    // of it under another name.
    log.Clear();
    const std::string large = kHeader + "<S=\"" + std::string(3 << 20, 's') + "\">";
    Put("large.nml", large);
    Put("copy.nml", large);
    const std::string main = Put("main.nml", kHeader + "<A=#include(\"" + dir + "/large.nml\")>" +
                                                 "<B=#include(\"" + dir + "/copy.nml\")>");
    ASSERT_TRUE(LoadMetaFile(main.c_str(), &doc));
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
    EXPECT_EQ(doc.GetTag("B:S;")->GetValue().GetStringValue().GetLength(), 3 << 20);
}

// ---------------------------------------------------------------------------
// Metaobjects

class Settings : public nMetaObject {
public:
    bool Parse(nMetaFile* document, nMetaTag* tag) override {
        name = tag->GetName().CStr() ? tag->GetName().CStr() : "";
        value = document->GetInt((name + ":Value;").c_str(), -1);
        return true;
    }
    nMetaTag* Serialize(nMetaFile*) override {
        nMetaTag* tag = nMetaTag::nMetaTagNamed("Settings");
        tag->AddChild(nMetaTag::nMetaTagInt("Value", value));
        return tag;
    }
    std::string name;
    int32_t value = 0;
};

TEST_F(NmlFiles, MetaObjects) {
    Settings settings;
    doc.SetFileName("empty.nml");
    EXPECT_FALSE(settings.LoadFromMetaFile(&doc));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[!] No root tag in 'empty.nml'.\n"}));
    EXPECT_TRUE(settings.name.empty());
    log.Clear();

    ASSERT_TRUE(Parse(kHeader + "<First=<Value=1>><Second=<Value=2>>"));
    ASSERT_TRUE(settings.LoadFromMetaFile(&doc));
    EXPECT_EQ(settings.name, "First");
    EXPECT_EQ(settings.value, 1);

    settings.value = 7;
    const std::string path = dir + "/settings.nml";
    ASSERT_TRUE(settings.SaveToFile(path.c_str()));
    Settings loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    EXPECT_EQ(loaded.name, "Settings");
    EXPECT_EQ(loaded.value, 7);

    const std::string unwritable = dir + "/no/dir/s.nml";
    EXPECT_FALSE(settings.SaveToFile(unwritable.c_str()));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[!] Failed to open ML output '" + unwritable + "'.\n"}));
    EXPECT_FALSE(loaded.LoadFromFile((dir + "/missing.nml").c_str()));
}

} // namespace
