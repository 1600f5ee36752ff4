#include "../support/log_capture.h"
#include "foundation/containers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// nList

std::vector<int*> Items(const nList<int*>& list) {
    std::vector<int*> out;
    nListIterator<int*> it;
    while (int* item = list.GetNext(it)) out.push_back(item);
    return out;
}

TEST(ListTest, InsertPositions) {
    int a = 1, b = 2, c = 3, d = 4;
    nList<int*> list;
    auto* nb = list.InsertAfter(&b);
    list.InsertBefore(&a);    // at the head
    list.InsertAfter(&d);     // at the tail
    list.InsertAfter(&c, nb); // after b
    EXPECT_EQ(Items(list), (std::vector<int*>{&a, &b, &c, &d}));
    EXPECT_EQ(list.GetCount(), 4u);
    EXPECT_EQ(list.GetAtIndex(2), &c);
    EXPECT_EQ(list.GetAtIndex(4), nullptr);
    EXPECT_EQ(list.GetNodeAt(4), nullptr);
    EXPECT_TRUE(list.Contains(&d));

    EXPECT_TRUE(list.Remove(&a));
    EXPECT_FALSE(list.Remove(&a));
    EXPECT_EQ(list.GetHead()->item, &b);
    auto* tail = list.GetTail();
    list.Unlink(tail);
    delete tail;
    EXPECT_EQ(list.GetTail()->item, &c);
    EXPECT_EQ(list.GetCount(), 2u);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
}

TEST(ListTest, WalkSurvivesRemovingTheCurrentItem) {
    int values[5] = {0, 1, 2, 3, 4};
    nList<int*> list;
    for (int& v : values) list.InsertAfter(&v);
    nListIterator<int*> it;
    std::vector<int> seen;
    while (int* item = list.GetNext(it)) {
        seen.push_back(*item);
        if (*item % 2 == 0) list.Remove(item);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(*list.GetHead()->item, 1);

    it.Init(list.GetHead());
    EXPECT_EQ(*list.GetNext(it), 3); // Init starts after the given node
}

TEST(ListTest, StringListAddFindAndDuplicates) {
    nList<nString> list;
    auto* first = list.Add(nString("a"));
    EXPECT_EQ(list.Add(nString("a")), first);
    EXPECT_EQ(list.GetCount(), 1u);
    list.Add(nString("a"), true, true);
    list.Add(nString("z"), false);
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_STREQ(list.GetHead()->item.CStr(), "z");
    EXPECT_EQ(list.Find(nString("a")), first);
    EXPECT_EQ(list.Find(nString("q")), nullptr);
    EXPECT_STREQ(list.GetAtIndex(1).CStr(), "a");
    EXPECT_EQ(list.GetAtIndex(9).CStr(), nullptr);
    // Nodes hold copies.
    nString source("copy");
    auto* node = list.InsertAfter(source);
    source.AssignCStr("changed");
    EXPECT_STREQ(node->item.CStr(), "copy");
}

// A pooled list through the plain list's interface: every node comes from
// the list's blocks and goes back there, across several blocks, with the
// walker removing its own item and adding at the tail as it goes.
TEST(PooledListTest, BehavesAsAPlainList) {
    int values[100];
    nPooledList<int*> pooled;
    nList<int*>& list = pooled;
    for (int round = 0; round < 2; ++round) { // the second after the blocks went
        for (int i = 0; i < 100; ++i) {
            values[i] = i;
            ASSERT_NE(list.InsertAfter(&values[i]), nullptr);
        }
        int extra = 101;
        nListIterator<int*> it;
        std::vector<int> seen;
        while (int* item = list.GetNext(it)) {
            seen.push_back(*item);
            if (*item % 2 == 0) {
                EXPECT_TRUE(list.Remove(item));
            }
            if (*item == 50) list.InsertAfter(&extra);
        }
        ASSERT_EQ(seen.size(), 101u);
        EXPECT_EQ(seen.back(), 101);
        EXPECT_EQ(list.GetCount(), 51u);
        EXPECT_EQ(*list.GetHead()->item, 1);
        // Freed nodes are taken again; a node unlinked by hand goes back
        // through FreeNode.
        list.InsertBefore(&values[0]);
        auto* tail = list.GetTail();
        list.Unlink(tail);
        list.FreeNode(tail);
        EXPECT_EQ(*list.GetHead()->item, 0);
        EXPECT_EQ(*list.GetTail()->item, 99);
        EXPECT_EQ(list.GetCount(), 51u);
        list.Clear();
        EXPECT_EQ(list.GetHead(), nullptr);
    }
    nPooledList<nString> names; // items with a destructor
    names.Add(nString("a"));
    names.Add(nString("b"));
    auto* first = names.Find(nString("a"));
    names.Unlink(first);
    names.FreeNode(first);
    EXPECT_STREQ(names.GetHead()->item.CStr(), "b");
}

// The item a walk gets ahead of it is the one `distance` places on in the
// list as it stands, while the walker removes its own item or the lead's.
TEST(PooledListTest, LookaheadFollowsRemovals) {
    const struct {
        uint32_t distance;
        int remove_own_every;   // 0: never
        int remove_ahead_by;    // removes the item this far ahead; 0: never
    } kCases[] = {
        {0, 0, 0}, {1, 0, 0}, {4, 0, 0}, {4, 3, 0}, {4, 0, 4}, {6, 2, 3}, {50, 5, 0},
    };
    for (const auto& c : kCases) {
        int values[40];
        nPooledList<int*> list;
        for (int i = 0; i < 40; ++i) {
            values[i] = i;
            list.InsertAfter(&values[i]);
        }
        nListLookahead<int*> walk;
        int* ahead = nullptr;
        while (int* item = list.GetNext(walk, c.distance, &ahead)) {
            nListNode<int*>* expected = walk.it.current;
            for (uint32_t i = 0; i < c.distance && expected; ++i) expected = expected->next;
            EXPECT_EQ(ahead, expected ? expected->item : nullptr)
                << "distance " << c.distance << " at " << *item;
            if (c.remove_ahead_by > 1) {
                nListNode<int*>* victim = walk.it.current;
                for (int i = 0; i < c.remove_ahead_by && victim; ++i) victim = victim->next;
                if (victim && *victim->item % 7 == 0) list.Remove(victim->item);
            }
            if (c.remove_own_every && *item % c.remove_own_every == 0) list.Remove(item);
        }
    }
}

// ---------------------------------------------------------------------------
// Intrusive lists

struct Named : nLinkedListEntryId {
    explicit Named(const char* name, int* deaths = nullptr)
        : nLinkedListEntryId(name), deaths(deaths) {}
    ~Named() override {
        if (deaths) ++*deaths;
    }
    int* deaths;
};

std::vector<std::string> Names(const nLinkedList& list) {
    std::vector<std::string> out;
    nLinkedListIterator it;
    while (auto* entry = list.Iterate(it))
        out.emplace_back(static_cast<Named*>(entry)->GetId().CStr());
    return out;
}

TEST(LinkedListTest, AddTwiceKeepsTheOrder) {
    nLinkedListId list;
    auto* a = new Named("a");
    auto* b = new Named("b");
    EXPECT_EQ(list.Add(a), a);
    EXPECT_EQ(list.Add(b), b);
    EXPECT_EQ(list.Add(a), a);
    EXPECT_EQ(list.Add(a, true, true), a); // even when vouched for
    EXPECT_EQ(list.Add(a, false), a);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.Recount(), 2);
    EXPECT_EQ(list.Add(nullptr), nullptr);
}

TEST(LinkedListTest, AnEntryOfAnotherListIsRefused) {
    nLinkedListId first, second;
    auto* a = new Named("a");
    first.Add(a);
    EXPECT_EQ(second.Add(a), nullptr);
    EXPECT_EQ(second.GetCount(), 0);
    EXPECT_TRUE(first.Contains(a));
    EXPECT_FALSE(second.Contains(a));
    first.Remove(a);
    EXPECT_EQ(second.Add(a), a);
}

TEST(LinkedListTest, InsertRemoveAndGetAt) {
    nLogCapture capture;
    nLinkedListId list;
    auto* a = new Named("a");
    auto* c = new Named("c");
    list.Add(c);
    list.Add(a, false);
    auto* b = new Named("b");
    EXPECT_EQ(list.InsertAfter(b, a), b);
    auto* d = new Named("d");
    EXPECT_EQ(list.InsertAfter(d, c), d); // new tail
    auto* z = new Named("z");
    EXPECT_EQ(list.InsertBefore(z, a), z); // new head
    EXPECT_EQ(Names(list), (std::vector<std::string>{"z", "a", "b", "c", "d"}));
    EXPECT_EQ(list.GetTail(), d);
    EXPECT_EQ(list.GetHead(), z);

    EXPECT_EQ(list.InsertBefore(b, c), nullptr); // already linked
    EXPECT_EQ(list.InsertBefore(nullptr, c), nullptr);
    Named loose("loose");
    EXPECT_EQ(list.InsertBefore(&loose, nullptr), nullptr);
    Named stranger("stranger");
    EXPECT_EQ(list.InsertAfter(&loose, &stranger), nullptr); // position not in list

    EXPECT_EQ(list.GetAt(2), b);
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(list.GetAt(5), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0], "[!] out of bound linked list access.\n");

    EXPECT_TRUE(list.Remove(b));
    EXPECT_FALSE(list.Remove(b));
    EXPECT_EQ(b->GetNext(), nullptr);
    EXPECT_EQ(b->GetOwner(), nullptr);
    delete b;
    int deaths = 0;
    auto* e = new Named("e", &deaths);
    list.Add(e);
    EXPECT_TRUE(list.RemoveAndDelete(e));
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"z", "a", "c", "d"}));
}

TEST(LinkedListTest, FindById) {
    nLogCapture capture;
    nLinkedListId list;
    list.Add(new Named("Scene"));
    list.Add(new Named("Items"));
    auto* dup = new Named("Items");
    list.Add(dup);
    EXPECT_EQ(list.FindCStr("Items"), list.GetAt(1));
    EXPECT_EQ(list.Find(nString("Scene")), list.GetHead());
    EXPECT_EQ(list.FindCStr("scene"), nullptr);
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(list.FindCStr("Missing", true), nullptr);
    EXPECT_EQ(list.Find(nString("Gone"), true), nullptr);
    ASSERT_EQ(capture.Lines().size(), 2u);
    EXPECT_EQ(capture.Lines()[0], "[*] LListID failed to find 'Missing'.\n");
    EXPECT_EQ(capture.Lines()[1], "[*] LListID failed to find 'Gone'.\n");
    EXPECT_EQ(list.FindCStr(nullptr), nullptr);
    list.Add(new Named(""));
    EXPECT_EQ(list.FindCStr(nullptr), list.GetTail());
}

TEST(LinkedListTest, ClearDeletesOnlyWhenOwning) {
    int deaths = 0;
    Named a("a", &deaths), b("b", &deaths);
    {
        nLinkedList list;
        list.SetNoDelete(true);
        list.Add(&a);
        list.Add(&b);
        list.Clear();
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetHead(), nullptr);
        EXPECT_EQ(deaths, 0);
        // Let go entries are free to join another list.
        nLinkedList other;
        other.SetNoDelete(true);
        EXPECT_EQ(other.Add(&a), &a);
        list.Add(&b);
        EXPECT_FALSE(list.RemoveAndDelete(&a)); // not in this list
        EXPECT_TRUE(list.RemoveAndDelete(&b));  // no_delete: removed, kept alive
    }
    EXPECT_EQ(deaths, 0);
    {
        nLinkedList list;
        auto* x = new Named("x", &deaths);
        auto* y = new Named("y", &deaths);
        list.Add(x);
        list.Add(y);
        list.Clear(false);
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(list.GetCount(), 0);
        delete x;
        delete y;
        EXPECT_EQ(deaths, 2);
        deaths = 0;
    }
    {
        nLinkedList list;
        list.Add(new Named("x", &deaths));
        list.Add(new Named("y", &deaths));
    } // the destructor deletes
    EXPECT_EQ(deaths, 2);
}

TEST(LinkedListTest, DestroyedEntryLeavesItsList) {
    nLinkedListId list;
    list.Add(new Named("a"));
    auto* b = new Named("b");
    list.Add(b);
    list.Add(new Named("c"));
    delete b;
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list.GetCount(), 2);
}

TEST(LinkedListTest, IterateSurvivesRemovingTheCurrentEntry) {
    nLinkedListId list;
    for (const char* name : {"a", "b", "c"}) list.Add(new Named(name));
    nLinkedListIterator it;
    std::vector<std::string> seen;
    while (auto* entry = list.Iterate(it)) {
        seen.emplace_back(static_cast<Named*>(entry)->GetId().CStr());
        list.RemoveAndDelete(entry);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.GetCount(), 0);
}

// ---------------------------------------------------------------------------
// Slot arrays

struct Element : nArrayEntry {
    explicit Element(const char* name, int* deaths = nullptr) : name(name), deaths(deaths) {}
    ~Element() override {
        if (deaths) ++*deaths;
    }
    const char* GetArrayId() const override { return name; }
    const char* name;
    int* deaths;
};

TEST(ArrayTest, RemoveShiftsOrderAndAppendReusesTheSlot) {
    nLogCapture capture;
    int v[4] = {10, 11, 12, 13};
    nArray<int*> array;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(array.Append(&v[i]));
    EXPECT_EQ(array.GetCapacity(), 4u); // 2 * 0 + 4
    EXPECT_TRUE(array.RemoveAt(0));
    EXPECT_EQ(array.Get(0), &v[1]);
    EXPECT_EQ(array.Get(1), &v[2]);
    EXPECT_EQ(array.GetCount(), 2u);
    ASSERT_TRUE(array.Append(&v[3]));
    EXPECT_EQ(array.Get(2), &v[3]);
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(array.Get(3), nullptr);
    ASSERT_EQ(capture.Lines().size(), 1u);
    EXPECT_EQ(capture.Lines()[0], "[*] Out of bound array access.\n");

    // Resizing puts the elements in slots 0.. in logical order.
    ASSERT_TRUE(array.Resize(8));
    EXPECT_EQ(array.Get(0), &v[1]);
    EXPECT_EQ(array.Get(2), &v[3]);
    EXPECT_FALSE(array.Resize(2));
    EXPECT_EQ(capture.Lines().back(), "[!] Cannot shrink array, too many entries.\n");
    EXPECT_EQ(array.GetCapacity(), 8u);
}

TEST(ArrayTest, BadIndicesAreRefused) {
    nLogCapture capture;
    int v = 0;
    nArray<int*> array;
    EXPECT_FALSE(array.RemoveAt(0)); // an empty array is left as it is
    array.Append(&v);
    EXPECT_FALSE(array.RemoveAt(1));
    EXPECT_FALSE(array.RemoveAt(0xFFFFFFFFu));
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(array.Get(0), &v);
}

TEST(ArrayTest, GrowthCanBeForbidden) {
    int v = 0;
    nArray<int*> array;
    EXPECT_FALSE(array.Append(&v, false));
    ASSERT_TRUE(array.Resize(1));
    EXPECT_TRUE(array.Append(&v, false));
    EXPECT_FALSE(array.Append(&v, false));
    EXPECT_EQ(array.GetCount(), 1u);
    array.Free();
    EXPECT_EQ(array.GetCapacity(), 0u);
    EXPECT_EQ(array.GetCount(), 0u);
}

TEST(ArrayListTest, InsertAt) {
    nLogCapture capture;
    nArrayList list;
    Element never("never");
    EXPECT_FALSE(list.InsertAt(0, &never)); // capacity 0 cannot double
    ASSERT_TRUE(list.Resize(2));
    Element* b = new Element("b");
    ASSERT_TRUE(list.InsertAt(0, b));
    ASSERT_TRUE(list.InsertAt(0, new Element("a")));
    ASSERT_TRUE(list.InsertAt(2, new Element("d"))); // grows to 4
    EXPECT_EQ(list.GetCapacity(), 4u);
    ASSERT_TRUE(list.InsertAt(2, new Element("c")));
    Element* far = new Element("far");
    EXPECT_FALSE(list.InsertAt(9, far)); // past the count
    delete far;
    ASSERT_EQ(list.GetCount(), 4u);
    const char* expected[] = {"a", "b", "c", "d"};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_STREQ(static_cast<Element*>(list.Get(i))->name, expected[i]);
    EXPECT_EQ(list.FindById("c"), list.Get(2));
    EXPECT_EQ(list.FindById("q", true), nullptr);
    EXPECT_EQ(capture.Lines().back(), "[*] ArrayListID failed to find 'q'.\n");
}

TEST(ArrayListTest, RemoveShrinksSparseArraysFirst) {
    int deaths = 0;
    {
        nArrayList list(64);
        std::vector<Element*> elements;
        for (int i = 0; i < 10; ++i) {
            elements.push_back(new Element("e", &deaths));
            list.Append(elements.back());
        }
        EXPECT_TRUE(list.Remove(elements[0]));
        EXPECT_EQ(list.GetCapacity(), 64u);
        EXPECT_EQ(deaths, 1);
        EXPECT_TRUE(list.Remove(elements[1], false));
        EXPECT_EQ(deaths, 1);
        delete elements[1];
        Element stranger("s");
        EXPECT_FALSE(list.Remove(&stranger, false));
    }
    EXPECT_EQ(deaths, 10); // the rest go with the list

    nArrayList big(512);
    std::vector<Element*> elements;
    for (int i = 0; i < 100; ++i) {
        elements.push_back(new Element("e"));
        big.Append(elements.back());
    }
    EXPECT_TRUE(big.Remove(elements[50]));
    EXPECT_EQ(big.GetCapacity(), 256u);
    EXPECT_EQ(big.GetCount(), 99u);
    EXPECT_EQ(big.Get(50), elements[51]);
}

TEST(ArrayListTest, ClearWithoutDeleting) {
    Element a("a");
    nArrayList list(4);
    list.Append(&a);
    list.Clear(false);
    EXPECT_EQ(list.GetCapacity(), 0u);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(PodArrayTest, AllocateAndFree) {
    nPodArray<float> block;
    ASSERT_TRUE(block.Allocate(16));
    EXPECT_EQ(block.count, 16u);
    EXPECT_EQ(block.data[15], 0.0f);
    block.Free();
    EXPECT_EQ(block.count, 0u);
    EXPECT_EQ(block.data, nullptr);
}

} // namespace
