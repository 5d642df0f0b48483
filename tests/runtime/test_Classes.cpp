/*
 * Tests the component runtime: owned components with unique names compared without regard to case,
 * references that are cleared when their target is freed or leaves its owner, string lists and
 * collections, the class registry that creates objects by name, and events bound by handler name.
 * The small component classes declared here are each registered with KV_REGISTER_CLASS, so
 * FindClass and published property lookup reach them. They record the notifications or
 * construction steps they see, and the tests check those records. The last test compares the
 * owner's name lookup with a plain walk of its list over thousands of random steps.
 */
#include <gtest/gtest.h>

#include <random>

#include "runtime/Classes.h"

using namespace kv;

namespace {
// Keeps one link, stored through SetReference. Seen logs each notification as "+" or "-" followed
// by the component's name, then hands the notification on to the base class.
class TLinkHolder : public TComponent {
    KV_CLASS(TLinkHolder, TComponent)
public:
    using TComponent::TComponent;
    TComponent* Link() const { return FLink; }
    void SetLink(TComponent* c) { SetReference(FLink, c); }
    std::vector<std::string> Seen;
    void Notification(TComponent* c, TOperation op) override {
        Seen.push_back((op == opInsert ? "+" : "-") + c->Name());
        inherited::Notification(c, op);
    }

private:
    TComponent* FLink = nullptr;
};
}  // namespace
// Publishes Link as a reference property with its getter and setter, so FindProp("link") finds it
// and FindClass can create the class by name.
KV_REGISTER_CLASS(TLinkHolder, TComponent) { b.Reference<TComponent>("Link", &TLinkHolder::Link, &TLinkHolder::SetLink); }

TEST(Component, NamesAreCheckedAndUnique) {
    TComponent owner(nullptr);
    // Components made with an owner are freed by it. The owner here is on the stack and frees a
    // and b when the test ends.
    auto* a = new TComponent(&owner);
    a->SetName("Install1");
    auto* b = new TComponent(&owner);
    struct Case { const char* name; const char* error; };
    // A leading digit and a space are both refused. Names compare without case, so INSTALL1
    // clashes with Install1.
    const Case cases[] = {
        {"1abc", "'1abc' is not a valid component name"},
        {"a b", "'a b' is not a valid component name"},
        {"INSTALL1", "A component named INSTALL1 already exists"},
    };
    for (const auto& c : cases) {
        try {
            b->SetName(c.name);
            FAIL() << c.name;
        } catch (const EComponentError& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
    b->SetName("Install2");
    EXPECT_EQ(owner.FindComponent("install2"), b);
    // A component renamed to its own name in another case does not clash with itself.
    a->SetName("install1");  // same name, other case: allowed
    EXPECT_EQ(owner.ComponentCount(), 2);
}

TEST(Component, FreeingClearsReferencesAlsoAcrossOwners) {
    auto* form1 = new TComponent(nullptr);
    auto* form2 = new TComponent(nullptr);
    auto* holder = new TLinkHolder(form1);
    auto* sibling = new TComponent(form1);
    sibling->SetName("Sibling");
    holder->SetLink(sibling);
    // Freeing sibling clears holder's link, although holder never cleared it itself.
    delete sibling;
    EXPECT_EQ(holder->Link(), nullptr);
    auto* far = new TComponent(form2);
    far->SetName("Far");
    holder->SetLink(far);
    // far belongs to form2 while holder belongs to form1, so the notification crosses owners.
    delete form2;  // frees Far, which tells the holder on the other form
    EXPECT_EQ(holder->Link(), nullptr);
    EXPECT_EQ(holder->Seen.back(), "-Far");
    // A sibling that holds no reference is not asked about others' comings and goings.
    size_t seen = holder->Seen.size();
    auto* c = new TComponent(form1);
    c->SetName("C");
    delete c;
    EXPECT_EQ(holder->Seen.size(), seen);
    // Frees holder together with form1.
    delete form1;
}

TEST(Component, OwnerFreesOwnedComponents) {
    int alive = 0;
    // Each instance adjusts alive through a reference, so the count shows that deleting the owner
    // ran every destructor.
    struct TCounted : TComponent {
        int& N;
        TCounted(TComponent* o, int& n) : TComponent(o), N(n) { ++N; }
        ~TCounted() override { --N; }
    };
    auto* owner = new TComponent(nullptr);
    for (int i = 0; i < 3; ++i) new TCounted(owner, alive);
    EXPECT_EQ(alive, 3);
    delete owner;
    EXPECT_EQ(alive, 0);
}

TEST(Persistent, AssignErrorNamesBothClasses) {
    TStringList list;
    TComponent comp(nullptr);
    try {
        comp.Assign(&list);
        FAIL();
    } catch (const EConvertError& e) {
        // The message names the source class first and the target class second.
        EXPECT_EQ(e.Message(), "Cannot assign a TStringList to a TComponent");
    }
    try {
        list.Assign(nullptr);
        FAIL();
    } catch (const EConvertError& e) {
        // A null source is named "nil".
        EXPECT_EQ(e.Message(), "Cannot assign a nil to a TStringList");
    }
}

TEST(StringList, EditingAndText) {
    TStringList l;
    int changes = 0;
    // OnChange fires on each change. BeginUpdate and EndUpdate fold a batch into one.
    l.OnChange = [&](TObject*) { ++changes; };
    l.Add("b");
    l.Add("a");
    l.Insert(0, "c");
    // Text ends every line with CRLF, the last line included.
    EXPECT_EQ(l.Text(), "c\r\nb\r\na\r\n");
    // Move(0, 2) turns c,b,a into b,a,c. Exchange(0, 1) then gives a,b,c.
    l.Move(0, 2);
    EXPECT_EQ(l.CommaText(), "b,a,c");
    l.Exchange(0, 1);
    EXPECT_EQ(l.CommaText(), "a,b,c");
    // IndexOf ignores case.
    EXPECT_EQ(l.IndexOf("B"), 1);
    l.Delete(1);
    EXPECT_EQ(l.Count(), 2);
    EXPECT_THROW(l.Delete(5), EStringListError);
    int before = changes;
    l.BeginUpdate();
    l.Add("x");
    l.Add("y");
    l.EndUpdate();
    EXPECT_EQ(changes, before + 1);  // one change for the whole update
    // CR, LF and CRLF all break lines, so "one\rtwo\nthree\r\n\r\nfive" gives one, two, three, an
    // empty item at index 3, and five.
    l.SetText("one\rtwo\nthree\r\n\r\nfive");
    EXPECT_EQ(l.Count(), 5);
    EXPECT_EQ(l[3], "");
    // Spaces around unquoted items are dropped. Quotes group "b c", and a doubled quote stands for
    // one quote. Writing back quotes only the items that need it.
    l.SetCommaText("a, \"b c\",\"d\"\"e\" ,f");
    EXPECT_EQ(l.Count(), 4);
    EXPECT_EQ(l[1], "b c");
    EXPECT_EQ(l[2], "d\"e");
    EXPECT_EQ(l.CommaText(), "a,\"b c\",\"d\"\"e\",f");
}

TEST(StringList, SortedListsFindAndRefuseInsert) {
    TStringList l;
    // Sorted lists order without case and, with no duplicate setting made, drop duplicates
    // silently. Insert at a position throws on a sorted list. dupError makes a duplicate throw
    // instead of being dropped.
    l.SetSorted(true);
    for (const char* s : {"pear", "Apple", "fig", "apple"}) l.Add(s);
    EXPECT_EQ(l.CommaText(), "Apple,fig,pear");  // duplicates ignored, case-insensitive
    EXPECT_THROW(l.Insert(0, "z"), EStringListError);
    l.SetDuplicates(dupError);
    EXPECT_THROW(l.Add("FIG"), EStringListError);
    EXPECT_EQ(l.IndexOf("PEAR"), 2);
}

namespace {
// A collection item with one published string property, Value.
class TEntry : public TCollectionItem {
    KV_CLASS(TEntry, TCollectionItem)
public:
    std::string Value;
};
}  // namespace
KV_REGISTER_CLASS(TEntry, TCollectionItem) { b.String("Value", &TEntry::Value, &TEntry::Value); }

TEST(Collection, ItemsKnowTheirIndex) {
    // The collection makes items of the class it is given. Add returns the base type, hence the
    // static_cast.
    TCollection c(TEntry::StaticClass());
    auto* a = static_cast<TEntry*>(c.Add());
    auto* b = static_cast<TEntry*>(c.Add());
    EXPECT_EQ(b->Index(), 1);
    // Moves b to the front, and Items follows the new order.
    b->SetIndex(0);
    EXPECT_EQ(c.Items(0), b);
    // Deleting an item takes it out of its collection, leaving a count of 1.
    delete a;
    EXPECT_EQ(c.Count(), 1);
    EXPECT_THROW(c.Items(3), EListError);
}

TEST(ClassRegistry, FindsAndCreatesByName) {
    // Class lookup ignores case. Create makes the object owned by the owner it is given, so
    // ComponentCount becomes 1.
    const TClass* cls = FindClass("tlinkholder");
    ASSERT_NE(cls, nullptr);
    TComponent owner(nullptr);
    auto* obj = cls->Create(&owner);
    EXPECT_TRUE(obj->Is<TComponent>());
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_NE(cls->FindProp("link"), nullptr);
    // FindProp also searches properties that the class inherits.
    EXPECT_NE(cls->FindProp("Tag"), nullptr);  // inherited
    // An unknown class name throws instead of returning null.
    EXPECT_THROW(FindClass("TNoSuch"), EClassNotFound);
}

TEST(Events, BindByHandlerName) {
    TComponent root(nullptr);
    int calls = 0;
    // Handlers are registered by name together with their parameter types. FindHandler ignores
    // case.
    root.RegisterHandler<TObject*>("Form1Click", [&](TObject*) { ++calls; });
    root.RegisterHandler<TObject*, bool&>("Form1Ask", [](TObject*, bool& ok) { ok = false; });
    TNotifyEvent ev;
    // Calling an event that has nothing assigned does nothing.
    ev(nullptr);  // unassigned: skipped
    ASSERT_TRUE(ev.Bind("Form1Click", *root.FindHandler("form1click")));
    ev(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ev.Name(), "Form1Click");
    // Form1Ask takes an extra bool&, so it does not match TNotifyEvent and Bind returns false.
    EXPECT_FALSE(ev.Bind("Form1Ask", *root.FindHandler("Form1Ask")));  // wrong parameters
    EXPECT_EQ(root.FindHandler("Nothing"), nullptr);
    EXPECT_EQ(TComponent(nullptr).FindHandler("Form1Click"), nullptr);  // an object with no handlers
}

// Copies are independent; a name without code (checking a definition) names the event
// but calls nothing; clearing forgets both.
TEST(Events, CopyClearAndNamedWithoutCode) {
    int a = 0, b = 0;
    // The event holds both code and a handler name. The copy keeps both, even after first is given
    // new code.
    TNotifyEvent first([&](TObject*) { ++a; }, "First");
    TNotifyEvent copy = first;
    first = [&](TObject*) { ++b; };
    copy(nullptr);
    first(nullptr);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(copy.Name(), "First");
    EXPECT_EQ(first.Name(), "");  // assigned code has no handler name
    copy = first;
    copy(nullptr);
    EXPECT_EQ(b, 2);
    // The moved-to event keeps the callable.
    TNotifyEvent moved = std::move(copy);
    moved(nullptr);
    EXPECT_EQ(b, 3);

    TNotifyEvent named;
    // Binding an empty TNamedHandler keeps the name but no code.
    ASSERT_TRUE(named.Bind("Form1Click", TNamedHandler()));
    EXPECT_FALSE(named.Assigned());
    EXPECT_EQ(named.Name(), "Form1Click");
    named(nullptr);  // nothing to call
    first.Clear();
    EXPECT_FALSE(first.Assigned());
    EXPECT_EQ(first.Name(), "");
    first(nullptr);
    EXPECT_EQ(b, 3);
}

namespace {
// Records which class a virtual call reached during and after construction.
class TBaseProbe : public TComponent {
    KV_CLASS(TBaseProbe, TComponent)
public:
    // The base constructor's call to Kind() reaches only the base override, so "base" is recorded.
    // AfterConstruction runs on the finished object and reaches the derived override. A negative
    // Tag makes it refuse.
    explicit TBaseProbe(TComponent* owner) : TComponent(owner) { Seen.push_back(Kind()); }
    virtual std::string Kind() const { return "base"; }
    void AfterConstruction() override {
        if (Tag() < 0) throw EComponentError("refused");
        Seen.push_back(Kind());
    }
    std::vector<std::string> Seen;
};
class TDerivedProbe : public TBaseProbe {
    KV_CLASS(TDerivedProbe, TBaseProbe)
public:
    // Copies the owner's tag, so an owner with Tag -1 makes its new probes refuse in
    // AfterConstruction.
    explicit TDerivedProbe(TComponent* owner) : TBaseProbe(owner) { SetTag(owner ? owner->Tag() : 0); }
    std::string Kind() const override { return "derived"; }
};
}  // namespace
KV_REGISTER_CLASS(TBaseProbe, TComponent) {}
KV_REGISTER_CLASS(TDerivedProbe, TBaseProbe) {}

TEST(Component, AfterConstructionSeesTheWholeClass) {
    TComponent owner(nullptr);
    // Both Create<T> and the registry's Create run AfterConstruction, so both record "base" then
    // "derived".
    auto* a = Create<TDerivedProbe>(&owner);
    EXPECT_EQ(a->Seen, (std::vector<std::string>{"base", "derived"}));
    auto* b = static_cast<TDerivedProbe*>(FindClass("TDerivedProbe")->Create(&owner));
    EXPECT_EQ(b->Seen, (std::vector<std::string>{"base", "derived"}));
    // A refusal frees the half-made object: the owner does not keep it.
    owner.SetTag(-1);
    EXPECT_THROW(Create<TDerivedProbe>(&owner), EComponentError);
    EXPECT_THROW(FindClass("TDerivedProbe")->Create(&owner), EComponentError);
    // The two refused creations leave only the two probes made earlier.
    EXPECT_EQ(owner.ComponentCount(), 2);
}

namespace {
// Records what it hears; owns nothing of interest.
class TListeningOwner : public TComponent {
    KV_CLASS(TListeningOwner, TComponent)
public:
    using TComponent::TComponent;
    std::vector<std::string> Seen;
    void Notification(TComponent* c, TOperation op) override {
        Seen.push_back((op == opInsert ? "+" : "-") + c->Name());
        inherited::Notification(c, op);
    }
};

// Published references whose setters store plainly, without SetReference.
class TPlainHolder : public TComponent {
    KV_CLASS(TPlainHolder, TComponent)
public:
    using TComponent::TComponent;
    TComponent* First = nullptr;
    TComponent* Second = nullptr;
    TComponent* GetFirst() const { return First; }
    void SetFirst(TComponent* c) { First = c; }
    TComponent* GetSecond() const { return Second; }
    void SetSecond(TComponent* c) { Second = c; }
};

// Two references kept through SetReference.
class TTwoLinks : public TComponent {
    KV_CLASS(TTwoLinks, TComponent)
public:
    using TComponent::TComponent;
    TComponent* A() const { return FA; }
    TComponent* B() const { return FB; }
    void SetA(TComponent* c) { SetReference(FA, c); }
    void SetB(TComponent* c) { SetReference(FB, c); }

private:
    TComponent* FA = nullptr;
    TComponent* FB = nullptr;
};

// An owner that lets names repeat, as a descendant may.
class TLenientOwner : public TComponent {
    KV_CLASS(TLenientOwner, TComponent)
public:
    using TComponent::TComponent;

protected:
    // An empty override lets every rename pass, so equal names can coexist under this owner.
    void ValidateRename(TComponent*, const std::string&, const std::string&) override {}
};
}  // namespace
KV_REGISTER_CLASS(TListeningOwner, TComponent) {}
KV_REGISTER_CLASS(TPlainHolder, TComponent) {
    b.Reference<TComponent>("First", &TPlainHolder::GetFirst, &TPlainHolder::SetFirst);
    b.Reference<TComponent>("Second", &TPlainHolder::GetSecond, &TPlainHolder::SetSecond);
}
KV_REGISTER_CLASS(TTwoLinks, TComponent) {
    b.Reference<TComponent>("A", &TTwoLinks::A, &TTwoLinks::SetA);
    b.Reference<TComponent>("B", &TTwoLinks::B, &TTwoLinks::SetB);
}
KV_REGISTER_CLASS(TLenientOwner, TComponent) {}

// The inserts are heard with empty names because the names are set after construction.
// RemoveComponent is heard as "-A". Deleting a once it is removed adds nothing, while deleting b,
// still owned, is heard as "-B".
TEST(Component, OwnerHearsInsertAndRemoveOfItsComponents) {
    TListeningOwner owner(nullptr);
    auto* a = new TComponent(&owner);
    a->SetName("A");
    auto* b = new TComponent(&owner);
    b->SetName("B");
    owner.RemoveComponent(a);
    delete a;
    delete b;
    EXPECT_EQ(owner.Seen, (std::vector<std::string>{"+", "+", "-A", "-B"}));
}

TEST(Component, RemovalClearsReferencesOfHoldersUnderTheSameOwner) {
    TComponent form1(nullptr), form2(nullptr);
    auto* target = new TComponent(&form1);
    target->SetName("Target");
    auto* sibling = new TLinkHolder(&form1);
    auto* far = new TLinkHolder(&form2);
    sibling->SetLink(target);
    far->SetLink(target);
    // target leaves form1. Holders there let go of it, but far on form2 keeps its link.
    form2.InsertComponent(target);  // leaves form1: its holders there let go
    EXPECT_EQ(sibling->Link(), nullptr);
    EXPECT_EQ(sibling->Seen.back(), "-Target");
    EXPECT_EQ(far->Link(), target);  // elsewhere the link lasts until the target is freed
    delete target;
    EXPECT_EQ(far->Link(), nullptr);
    // A holder that let go is not told again, and freeing it leaves nothing dangling.
    delete sibling;
}

TEST(Component, PublishedReferencesAreClearedWhateverTheSetter) {
    TComponent form(nullptr);
    auto* holder = new TPlainHolder(&form);
    auto* target = new TComponent(&form);
    target->SetName("T");
    const TPropInfo* first = TPlainHolder::StaticClass()->FindProp("First");
    // SetComp through the property info records the reference, so freeing target clears First even
    // though SetFirst stores plainly.
    first->SetComp(*holder, target);  // as the reader sets references
    delete target;
    EXPECT_EQ(holder->First, nullptr);
    // Two references to one target, one of them moved elsewhere: the other still clears.
    TComponent* t1 = new TComponent(&form);
    TComponent* t2 = new TComponent(&form);
    auto* two = new TTwoLinks(&form);
    two->SetA(t1);
    two->SetB(t1);
    // B moves from t1 to t2 while A still points at t1, so freeing t1 must clear A and leave B
    // alone.
    two->SetB(t2);
    delete t1;
    EXPECT_EQ(two->A(), nullptr);
    EXPECT_EQ(two->B(), t2);
}

TEST(Component, FreeingTheOwnerFreesLastFirstAndClearsReferencesElsewhere) {
    std::vector<std::string> order;
    // Records its name when destroyed, which shows the order in which the owner frees its
    // components.
    struct TNoted : TComponent {
        std::vector<std::string>& Order;
        TNoted(TComponent* o, std::vector<std::string>& order, const char* name) : TComponent(o), Order(order) {
            SetName(name);
        }
        ~TNoted() override { Order.push_back(Name()); }
    };
    auto* form = new TComponent(nullptr);
    TComponent other(nullptr);
    auto* holder = new TLinkHolder(&other);
    new TNoted(form, order, "First");
    auto* second = new TNoted(form, order, "Second");
    new TNoted(form, order, "Third");
    // holder lives under another owner, so Second's destruction clears the link across owners.
    holder->SetLink(second);
    delete form;
    EXPECT_EQ(order, (std::vector<std::string>{"Third", "Second", "First"}));
    EXPECT_EQ(holder->Link(), nullptr);
}

TEST(Component, RenameKeepsTheNameLookupRight) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    a->SetName("Alpha");
    a->SetName("Beta");
    EXPECT_EQ(owner.FindComponent("alpha"), nullptr);
    EXPECT_EQ(owner.FindComponent("BETA"), a);
    auto* b = new TComponent(&owner);
    b->SetName("Alpha");  // the old name is free again
    EXPECT_EQ(owner.FindComponent("Alpha"), b);
    try {
        b->SetName("beta");
        FAIL();
    } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), "A component named beta already exists");
    }
    EXPECT_EQ(owner.FindComponent("Alpha"), b);  // a refused rename changes nothing
    // An empty name takes the component out of the lookup.
    a->SetName("");
    EXPECT_EQ(owner.FindComponent("Beta"), nullptr);
    TComponent other(nullptr);
    other.InsertComponent(b);  // moving to another owner moves the name with it
    EXPECT_EQ(owner.FindComponent("Alpha"), nullptr);
    EXPECT_EQ(other.FindComponent("alpha"), b);
    // Inserting does not check names (the owner of the moved component is not yet
    // this one); of two equal names the first inserted is found.
    auto* clash = new TComponent(&owner);
    clash->SetName("Alpha");
    other.InsertComponent(clash);
    EXPECT_EQ(other.FindComponent("ALPHA"), b);
    delete b;
    EXPECT_EQ(other.FindComponent("ALPHA"), clash);
}

// The name index against the plain walk of the list: random inserts, removals,
// renames and frees, with names that differ only in case, and an owner that lets
// names repeat (the first inserted must be the one found).
TEST(Component, NameLookupMatchesALinearSearch) {
    // The names include the empty one and pairs that differ only in case. linear returns null for
    // an empty name and otherwise the first component whose name matches by SameText, which is the
    // order the index must reproduce.
    const std::vector<std::string> names = {"", "A", "a", "Bb", "BB", "c1", "C1", "Install1", "INSTALL1", "x"};
    auto linear = [](const TComponent& owner, const std::string& name) -> TComponent* {
        if (name.empty()) return nullptr;
        for (int i = 0; i < owner.ComponentCount(); ++i)
            if (SameText(owner.Components(i)->Name(), name)) return owner.Components(i);
        return nullptr;
    };
    for (bool lenient : {false, true}) {
        // Fixed seeds replay the same 4000 steps on every run, so a reported step number can be
        // reproduced.
        std::mt19937 rng(lenient ? 7 : 3);
        std::unique_ptr<TComponent> owner(lenient ? new TLenientOwner(nullptr) : new TComponent(nullptr));
        TComponent parking(nullptr);
        for (int step = 0; step < 4000; ++step) {
            int count = owner->ComponentCount();
            // Null when the owner is empty. In that case the rename and park operations are
            // skipped and the delete operation deletes null.
            TComponent* some = count ? owner->Components(static_cast<int>(rng() % count)) : nullptr;
            const std::string& name = names[rng() % names.size()];
            try {
                // The five operations are: make an unnamed component, rename, free, park under
                // parking, and bring the first parked component back. Inserting skips name checks,
                // so repeated names arise even under the strict owner.
                switch (rng() % 5) {
                case 0: new TComponent(owner.get()); break;
                case 1: if (some) some->SetName(name); break;
                case 2: delete some; break;
                case 3: if (some) parking.InsertComponent(some); break;
                case 4:
                    if (parking.ComponentCount()) owner->InsertComponent(parking.Components(0));
                    break;
                }
            } catch (const EComponentError&) {
                // a duplicate name refused: nothing changed
            }
            // Every name is checked on both owners after each step, so the first disagreement
            // stops the test at that step.
            for (const std::string& n : names) {
                ASSERT_EQ(owner->FindComponent(n), linear(*owner, n)) << "step " << step << " name " << n;
                ASSERT_EQ(parking.FindComponent(n), linear(parking, n)) << "step " << step << " name " << n;
            }
        }
    }
}
