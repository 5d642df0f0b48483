// The helper list keeps the order that a walk from the first helper gives: these tests
// hold the list against that walk, written out here as the reference, through loading,
// Order changes, removals and destruction in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include "objects/TFileContainer.h"

using namespace kv;

namespace {

// A file-type helper; as a TFileRelated it is the kind whose Order SetOrderOf can change, unlike
// TOrderRegistry.
class TOrderFile : public TFileRelated {
    KV_CLASS(TOrderFile, TFileRelated)
public:
    using TFileRelated::TFileRelated;
    int32_t RegisteredType() const override { return rtInstallFile; }
};

class TOrderGroup : public TFileContainer {
    KV_CLASS(TOrderGroup, TFileContainer)
public:
    using TFileContainer::TFileContainer;
};

class TOrderRegistry : public TInstallObject {
    KV_CLASS(TOrderRegistry, TInstallObject)
public:
    using TInstallObject::TInstallObject;
    int32_t RegisteredType() const override { return rtInstallRegistry; }
};

// Hears of every destruction, as a component that refers to objects outside its tree does.
class TOrderWatcher : public TInstallObject {
    KV_CLASS(TOrderWatcher, TInstallObject)
public:
    // Asks to be told of every container destroyed, not only of those in its own tree.
    explicit TOrderWatcher(TComponent* owner) : TInstallObject(owner) { HearEveryContainerDestroyed(); }
    int32_t RegisteredType() const override { return rtDialog; }
    void ContainerDestroyed(TInstallContainer* container) override {
        // The base handling runs first, then the name is recorded so tests can check what was
        // heard and in which order.
        inherited::ContainerDestroyed(container);
        Heard.push_back(container->Name());
    }
    std::vector<std::string> Heard;
};

}  // namespace

KV_REGISTER_CLASS(TOrderFile, TFileRelated) {}
KV_REGISTER_CLASS(TOrderGroup, TFileContainer) {}
KV_REGISTER_CLASS(TOrderRegistry, TInstallObject) {}
KV_REGISTER_CLASS(TOrderWatcher, TInstallObject) {}

namespace {

// The reference: each container's list as a walk from the first helper inserts into it.
struct TModel {
    // One entry of a modelled helper list: its name and registered type; its Order is kept in
    // Orders by name.
    struct TItem {
        std::string Name;
        int32_t Type;
    };
    std::map<std::string, int32_t> Orders;
    std::map<std::string, std::vector<TItem>> Lists;

    // A new helper goes before the first entry of a greater type, or of the same type whose Order
    // is at least its own; an Order of -1 never stops early, so such a helper ends its type's run.
    // Example: G0:0 G1:1 plus G1b with Order 1 stops at G1 and gives G0 G1b G1. Existing -1
    // entries never stop a helper with a non-negative Order.
    void Insert(const std::string& c, const std::string& name, int32_t type, bool loading) {
        auto& list = Lists[c];
        const int32_t order = Orders[name];
        size_t pos = list.size();
        for (size_t i = 0; i < list.size(); ++i) {
            const int32_t ht = list[i].Type, ho = Orders[list[i].Name];
            if (ht > type || (ht == type && ho >= order && order != -1)) {
                pos = i;
                break;
            }
        }
        list.insert(list.begin() + static_cast<long>(pos), {name, type});
        // Outside loading the list is renumbered at once; while loading the stored Orders are kept
        // as given.
        if (!loading) Renumber(c);
    }
    void Remove(const std::string& c, const std::string& name, bool renumber) {
        auto& list = Lists[c];
        list.erase(std::find_if(list.begin(), list.end(), [&](const TItem& i) { return i.Name == name; }));
        if (renumber) Renumber(c);
    }
    // Numbers restart at 0 whenever the type changes: types G G F F F get Orders 0 1 0 1 2.
    void Renumber(const std::string& c) {
        int32_t n = 0, previous = 0;
        auto& list = Lists[c];
        for (size_t i = 0; i < list.size(); ++i) {
            if (i == 0 || list[i].Type != previous) n = 0;
            Orders[list[i].Name] = n++;
            previous = list[i].Type;
        }
    }
    // Same "name:order" format, space separated, as Show for a real container, so the two strings
    // compare directly.
    std::string Show(const std::string& c) {
        std::string s;
        for (const TItem& i : Lists[c]) s += (s.empty() ? "" : " ") + i.Name + ":" + std::to_string(Orders[i.Name]);
        return s;
    }
};

std::string Show(const TInstallContainer* c) {
    std::string s;
    for (int i = 0; i < c->HelperCount(); ++i)
        s += (i ? " " : "") + c->Helpers(i)->Name() + ":" + std::to_string(c->Helpers(i)->Order());
    return s;
}

// Objects are made with Form as owner and kept by name together with their type, which the model
// needs for placing them.
struct TTree {
    TComponent Form{nullptr};
    std::map<std::string, TInstallObject*> Objects;
    std::map<std::string, int32_t> Types;

    template <class T>
    T* Make(const std::string& name, int32_t type) {
        auto* obj = new T(&Form);
        obj->SetName(name);
        Objects[name] = obj;
        Types[name] = type;
        return obj;
    }
    // A new helper of Type: files and groups may carry an Order, registry objects cannot.
    TInstallObject* MakeOfType(int kind, const std::string& name) {
        // Kind 0 is a group, 1 a registry object, anything else a file.
        switch (kind) {
            case 0: return Make<TOrderGroup>(name, rtFileContainer);
            case 1: return Make<TOrderRegistry>(name, rtInstallRegistry);
            default: return Make<TOrderFile>(name, rtInstallFile);
        }
    }
};

// Objects that are not TFileRelated keep whatever Order they have.
void SetOrderOf(TInstallObject* obj, int32_t order) {
    if (auto* f = dynamic_cast<TFileRelated*>(obj)) f->SetOrder(order);
}

// Loads helpers with stored Orders (equal ones, -1, descending runs), then changes Orders
// one by one; after every step the list is the reference's.
TEST(HelperOrder, LoadingThenOrderChangesMatchTheWalk) {
    struct Row {
        const char* name;
        int kind;  // 0 group, 1 registry, 2 file
        int32_t order;
    };
    const Row rows[] = {{"F5", 2, 5}, {"F3a", 2, 3}, {"G1", 0, 1}, {"F3b", 2, 3}, {"R", 1, -1}, {"Fn", 2, -1},
                        {"F1", 2, 1}, {"G0", 0, 0}, {"F9", 2, 9}, {"F3c", 2, 3}, {"Gn", 0, -1}, {"F0", 2, 0},
                        {"Fm", 2, -1}, {"F4", 2, 4}, {"G1b", 0, 1}};
    TTree t;
    TModel m;
    auto* root = t.Make<TOrderGroup>("Root", rtFileContainer);
    // csLoading on the root and on each helper imitates a stream load, so the model inserts with
    // loading set and keeps stored Orders.
    root->IncludeState(csLoading);
    for (const Row& r : rows) {
        TInstallObject* obj = t.MakeOfType(r.kind, r.name);
        obj->IncludeState(csLoading);
        SetOrderOf(obj, r.order);
        // The model takes the Order the object reports after the set, so a registry object, which
        // SetOrderOf leaves alone, is modelled with its own value.
        m.Orders[r.name] = obj->Order();
        obj->SetContainer(root);
        m.Insert("Root", r.name, t.Types[r.name], true);
        ASSERT_EQ(Show(root), m.Show("Root")) << "after loading " << r.name;
    }
    // Loaded runs on every helper before the root, as at the end of a stream load.
    for (const Row& r : rows) t.Objects[r.name]->Loaded();
    root->Loaded();
    // Loading keeps the stored values; an equal Order went before the one already there.
    EXPECT_EQ(Show(root).substr(0, 26), "G0:0 G1b:1 G1:1 Gn:-1 F0:0");
    const std::pair<const char*, int32_t> changes[] = {{"F9", 0}, {"F3b", 3}, {"Fm", 1}, {"G1", 0}, {"F5", -1},
                                                       {"F0", 20}, {"F1", 1}, {"Gn", 1}, {"F3a", 0}};
    for (auto [name, order] : changes) {
        TInstallObject* obj = t.Objects[name];
        // The model changes only when the Order really differs; otherwise setting it must leave
        // the list as it is.
        if (obj->Order() != order) {
            // A change is modelled as leaving the list and entering it again with the new Order,
            // renumbering after each step.
            m.Remove("Root", name, true);
            m.Orders[name] = order;
            m.Insert("Root", name, t.Types[name], false);
        }
        SetOrderOf(obj, order);
        ASSERT_EQ(Show(root), m.Show("Root")) << "after " << name << " = " << order;
    }
}

// Random inserts, moves between containers, Order changes and frees, during loading and
// after, against the reference; ASan reports any helper or container left dangling.
TEST(HelperOrder, RandomChangesMatchTheReference) {
    // Twelve fixed seeds make each run repeatable; a failure names its seed and step.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rnd(seed);
        auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
        TTree t;
        TModel m;
        const std::vector<std::string> roots = {"A", "B"};
        for (const auto& r : roots) t.Make<TOrderGroup>(r, rtFileContainer)->IncludeState(csLoading);
        std::map<std::string, std::string> containerOf;
        std::vector<std::string> live;
        auto check = [&](const std::string& step) {
            for (const auto& r : roots) ASSERT_EQ(Show(t.Objects[r]), m.Show(r)) << "seed " << seed << ", " << step;
            for (const auto& n : live) {
                TInstallContainer* c = t.Objects[n]->Container();
                ASSERT_EQ(c ? c->Name() : "", containerOf[n]) << "seed " << seed << ", " << step;
            }
        };
        bool loading = true;
        for (int step = 0; step < 400; ++step) {
            // Step 150 ends loading: Loaded runs on the helpers and then on the roots, and later
            // inserts renumber.
            if (step == 150) {  // the definition is loaded: Loaded runs on every object
                for (const auto& n : live) t.Objects[n]->Loaded();
                for (const auto& r : roots) t.Objects[r]->Loaded();
                loading = false;
            }
            // Ops 0 and 1 insert, 2 moves, 3 changes an Order, 4 frees; while loading only 0 to 2
            // are drawn, and with nothing alive only an insert is possible.
            const int op = live.empty() ? 0 : pick(loading ? 3 : 5);
            std::string what;
            if (op == 0 || op == 1) {  // a new helper in a container, with a stored Order
                std::string name = "O" + std::to_string(step);
                TInstallObject* obj = t.MakeOfType(pick(3), name);
                if (loading) obj->IncludeState(csLoading);
                const int32_t order = pick(4) == 0 ? -1 : pick(6);
                // A stored Order is given only while loading; afterwards the new helper keeps its
                // own Order, which the model reads back.
                if (loading) SetOrderOf(obj, order);
                const std::string& c = roots[pick(2)];
                m.Orders[name] = obj->Order();
                obj->SetContainer(t.Objects[c]);
                m.Insert(c, name, t.Types[name], loading);
                containerOf[name] = c;
                live.push_back(name);
                what = "insert " + name;
            } else if (op == 2) {  // to the other container, or out of any
                std::string name = live[pick(static_cast<int>(live.size()))];
                const std::string old = containerOf[name];
                std::string c = pick(3) == 0 ? "" : roots[pick(2)];
                // Moving to the same container is no change; the step is skipped without a check.
                if (c == old) continue;
                if (!c.empty()) m.Insert(c, name, t.Types[name], loading);
                // Removal from the old list renumbers only once loading is over, matching what the
                // insert does.
                if (!old.empty()) m.Remove(old, name, !loading);
                t.Objects[name]->SetContainer(c.empty() ? nullptr : static_cast<TInstallContainer*>(t.Objects[c]));
                containerOf[name] = c;
                what = "move " + name + " to " + c;
            } else if (op == 3) {  // a new Order
                std::string name = live[pick(static_cast<int>(live.size()))];
                const int32_t order = pick(4) == 0 ? -1 : pick(8);
                TInstallObject* obj = t.Objects[name];
                // Only file-related helpers take an Order, so the step is skipped for others.
                if (!dynamic_cast<TFileRelated*>(obj)) continue;
                const std::string& c = containerOf[name];
                // A helper outside any container has no list to update, and an unchanged Order
                // leaves the list alone.
                if (!c.empty() && order != obj->Order()) {
                    m.Remove(c, name, true);
                    m.Orders[name] = order;
                    m.Insert(c, name, t.Types[name], false);
                }
                SetOrderOf(obj, order);
                what = "order " + name + " = " + std::to_string(order);
            } else {  // freed
                const int at = pick(static_cast<int>(live.size()));
                std::string name = live[static_cast<size_t>(at)];
                if (!containerOf[name].empty()) m.Remove(containerOf[name], name, true);
                // The entry is erased right after the delete so later checks and picks never reach
                // the freed object.
                delete t.Objects[name];
                t.Objects.erase(name);
                live.erase(live.begin() + at);
                what = "free " + name;
            }
            check(what);
        }
    }
}

// Containers and helpers freed in any order: what is left never names a freed object.
TEST(HelperOrder, FreeingInAnyOrderLeavesNoDanglingLinks) {
    // Twenty seeds, each building Top holding groups G0 to G3 with six files apiece, plus a
    // watcher inside Top.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rnd(seed);
        TTree t;
        auto* top = t.Make<TOrderGroup>("Top", rtFileContainer);
        std::vector<TInstallObject*> all = {top};
        for (int g = 0; g < 4; ++g) {
            auto* group = t.Make<TOrderGroup>("G" + std::to_string(g), rtFileContainer);
            group->SetContainer(top);
            all.push_back(group);
            for (int f = 0; f < 6; ++f) {
                auto* file = t.Make<TOrderFile>("F" + std::to_string(g) + std::to_string(f), rtInstallFile);
                file->SetContainer(group);
                all.push_back(file);
            }
        }
        auto* watcher = t.Make<TOrderWatcher>("Watcher", rtDialog);
        watcher->SetContainer(top);
        // Listed in a second container by a direct call: it leaves both lists when freed.
        auto* twice = static_cast<TInstallObject*>(all[2]);
        // all[2] is F00, the first file of G0, and all[8] is G1 (Top at 0, G0 at 1, its six files
        // at 2 to 7), so F00 is listed in two groups.
        static_cast<TInstallContainer*>(all[1 + 7])->AddHelper(twice);
        // Shuffling makes the order of destruction random, so containers may go before or after
        // their helpers.
        std::shuffle(all.begin(), all.end(), rnd);
        size_t heard = 0;
        while (!all.empty()) {
            TInstallObject* gone = all.back();
            all.pop_back();
            const std::string name = gone->Name();
            delete gone;
            // The watcher must be told of each deletion exactly once, in the order they happen,
            // files included.
            EXPECT_EQ(watcher->Heard.size(), ++heard);
            EXPECT_EQ(watcher->Heard.back(), name);
            for (TInstallObject* obj : all) {
                for (int i = 0; i < obj->HelperCount(); ++i) {
                    // The watcher is not in all but stays alive to the end, so it is skipped.
                    if (obj->Helpers(i) == watcher) continue;
                    ASSERT_NE(std::find(all.begin(), all.end(), obj->Helpers(i)), all.end()) << "seed " << seed;
                }
                if (obj->Container()) {
                    ASSERT_NE(std::find(all.begin(), all.end(), obj->Container()), all.end()) << "seed " << seed;
                }
            }
        }
        // Once Top is freed the watcher is left with no container.
        EXPECT_EQ(watcher->Container(), nullptr);
        delete watcher;
    }
}

// A container set from code is linked for free notification as one set by a stream is.
TEST(HelperOrder, ContainerSetFromCodeIsLinked) {
    TComponent form(nullptr);
    auto* group = new TOrderGroup(&form);
    auto* other = new TOrderGroup(&form);
    auto* file = new TOrderFile(&form);
    file->SetContainer(group);
    // Each SetContainer moves the free-notification link: the old container drops it and the new
    // one, if any, gains it.
    EXPECT_TRUE(group->HasFreeNotification(file));
    file->SetContainer(other);
    EXPECT_FALSE(group->HasFreeNotification(file));
    EXPECT_TRUE(other->HasFreeNotification(file));
    file->SetContainer(nullptr);
    EXPECT_FALSE(other->HasFreeNotification(file));
}

}  // namespace
