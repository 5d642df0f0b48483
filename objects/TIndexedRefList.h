// A list of references in the order they were added, whose Remove and IndexOf cost
// the same however long the list is: the process-wide lists lose one entry for every
// component freed, and a definition holds tens of thousands of them.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace kv {

template <class T>
class TIndexedRefList {
public:
    int Count() const { return static_cast<int>(FItems.size() - FHoles); }
    T* operator[](int i) const {
        Compact();
        return FItems.at(static_cast<size_t>(i));
    }
    int Add(T* item) {
        auto [it, added] = FIndex.try_emplace(item, TEntry{FItems.size(), 0});
        ++it->second.Count;
        FItems.push_back(item);
        return Count() - 1;
    }
    int IndexOf(const T* item) const {
        auto it = FIndex.find(const_cast<T*>(item));
        if (it == FIndex.end()) return -1;
        Compact();
        return static_cast<int>(it->second.Pos);
    }
    bool Contains(const T* item) const { return FIndex.count(const_cast<T*>(item)) != 0; }
    // Where Item stands among everything ever added, for ordering a few entries as the
    // list orders them; only meaningful for an item it holds.
    size_t RawPosition(const T* item) const { return FIndex.at(const_cast<T*>(item)).Pos; }
    // Takes out the first entry of Item; false when it was not there.
    bool Remove(const T* item) {
        auto it = FIndex.find(const_cast<T*>(item));
        if (it == FIndex.end()) return false;
        const size_t pos = it->second.Pos;
        FItems[pos] = nullptr;
        ++FHoles;
        if (--it->second.Count == 0) {
            FIndex.erase(it);
        } else {
            size_t next = pos + 1;  // a repeated entry: the next one becomes the first
            while (FItems[next] != item) ++next;
            it->second.Pos = next;
        }
        if (FHoles > 32 && FHoles > FItems.size() / 2) Compact();
        return true;
    }
    void Clear() {
        FItems.clear();
        FIndex.clear();
        FHoles = 0;
    }
    auto begin() const {
        Compact();
        return FItems.cbegin();
    }
    auto end() const {
        Compact();
        return FItems.cend();
    }
    const std::vector<T*>& Items() const {
        Compact();
        return FItems;
    }

private:
    struct TEntry {
        size_t Pos;  // of the first entry
        int Count;
    };
    // Closes the holes that removed entries leave; positions change, order does not.
    void Compact() const {
        if (FHoles == 0) return;
        size_t n = 0;
        for (size_t i = 0; i < FItems.size(); ++i) {
            T* item = FItems[i];
            if (!item) continue;
            auto& entry = FIndex[item];
            if (entry.Pos == i) entry.Pos = n;
            FItems[n++] = item;
        }
        FItems.resize(n);
        FHoles = 0;
    }
    mutable std::vector<T*> FItems;  // nullptr where an entry was removed
    mutable std::unordered_map<T*, TEntry> FIndex;
    mutable size_t FHoles = 0;
};

}  // namespace kv
