// Collects the defined properties of one object (DefineProperties), for the
// component reader and writer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/Streaming.h"

namespace kv {

class TCollectingFiler : public TFiler {
public:
    struct TDef {
        std::string Name;
        std::function<void(const TValue&)> Read;
        std::function<TValue()> Write;
        bool HasData;
    };
    std::vector<TDef> Defs;
    void DefineProperty(const std::string& name, std::function<void(const TValue&)> read, std::function<TValue()> write,
                        bool hasData) override {
        Defs.push_back({name, std::move(read), std::move(write), hasData});
    }
};

}  // namespace kv
