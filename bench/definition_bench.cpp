// Definition reading benchmark: generates install definitions of 2,000 and 20,000
// file components (with references to their container and destination folder, as
// install files have) and prints the time per component for parsing the text,
// reading it into components, checking it as `kelvane def check --generic` does,
// writing it back and freeing the tree. The per-component times of the two sizes
// should be close; a cost that grows with the square shows as a ratio well above 1.
//
// usage: kelvane_definition_bench [--rounds N] [--sizes A,B,...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Streaming.h"

using namespace kv;

namespace {

// Stand-ins for the install classes: what matters here is the shape of the tree
// (every file names a container and a folder) and the kinds of values.
class TBenchForm : public TComponent {
    KV_CLASS(TBenchForm, TComponent)
public:
    using TComponent::TComponent;
    std::string Caption;
};

class TBenchFolder : public TComponent {
    KV_CLASS(TBenchFolder, TComponent)
public:
    using TComponent::TComponent;
    std::string Path;
};

class TBenchContainer : public TComponent {
    KV_CLASS(TBenchContainer, TComponent)
public:
    using TComponent::TComponent;
    TBenchContainer* Container() const { return FContainer; }
    void SetContainer(TBenchContainer* c) { SetReference(FContainer, c); }
    TBenchFolder* DestDirType() const { return FDestDirType; }
    void SetDestDirType(TBenchFolder* f) { SetReference(FDestDirType, f); }
    std::string DestDir;
    int32_t Order = -1;
    bool Include = true;
    TStringList Description;
    TStringList* GetDescription() { return &Description; }

private:
    TBenchContainer* FContainer = nullptr;
    TBenchFolder* FDestDirType = nullptr;
};

class TBenchFile : public TBenchContainer {
    KV_CLASS(TBenchFile, TBenchContainer)
public:
    using TBenchContainer::TBenchContainer;
    std::string FileName;
    int64_t FileSize = 0;
    bool UpdateDLLCounter = false;
};

}  // namespace

KV_REGISTER_CLASS(TBenchForm, TComponent) { b.String("Caption", &TBenchForm::Caption, &TBenchForm::Caption); }
KV_REGISTER_CLASS(TBenchFolder, TComponent) { b.String("Path", &TBenchFolder::Path, &TBenchFolder::Path); }
KV_REGISTER_CLASS(TBenchContainer, TComponent) {
    b.Reference<TBenchContainer>("Container", &TBenchContainer::Container, &TBenchContainer::SetContainer);
    b.String("DestDir", &TBenchContainer::DestDir, &TBenchContainer::DestDir);
    b.Reference<TBenchFolder>("DestDirType", &TBenchContainer::DestDirType, &TBenchContainer::SetDestDirType);
    b.Object<TStringList>("Description", &TBenchContainer::GetDescription);
    b.Boolean("Include", &TBenchContainer::Include, &TBenchContainer::Include, true);
    b.Integer("Order", &TBenchContainer::Order, &TBenchContainer::Order, -1);
}
KV_REGISTER_CLASS(TBenchFile, TBenchContainer) {
    b.String("FileName", &TBenchFile::FileName, &TBenchFile::FileName);
    b.Int64("FileSize", &TBenchFile::FileSize, &TBenchFile::FileSize);
    b.Boolean("UpdateDLLCounter", &TBenchFile::UpdateDLLCounter, &TBenchFile::UpdateDLLCounter);
}

namespace {

// One install component, five folders, a file group per 500 files, and the files:
// half in the install component, half in the groups, each with its folder.
std::string MakeDefinition(int files) {
    std::string t = "object Form1: TBenchForm\n  Caption = 'Benchmark Setup'\n";
    for (int i = 0; i < 5; ++i)
        t += "  object Folder" + std::to_string(i) + ": TBenchFolder\n    Path = 'C:\\Folder" + std::to_string(i) + "'\n  end\n";
    t += "  object Install1: TBenchContainer\n    DestDir = '\\Product'\n    DestDirType = Folder0\n  end\n";
    const int groups = std::max(1, files / 500);
    for (int g = 0; g < groups; ++g) {
        t += "  object Group" + std::to_string(g) + ": TBenchContainer\n    Container = Install1\n";
        t += "    Description.Strings = (\n      'Group " + std::to_string(g) + "')\n    Order = " + std::to_string(g) + "\n  end\n";
    }
    for (int i = 0; i < files; ++i) {
        std::string n = std::to_string(i);
        std::string container = i % 2 ? "Group" + std::to_string(i % groups) : "Install1";
        t += "  object File" + n + ": TBenchFile\n    Container = " + container + "\n    DestDir = 'sub" +
             std::to_string(i % 37) + "'\n    DestDirType = Folder" + std::to_string(i % 5) + "\n    Order = " + n +
             "\n    FileName = 'file" + n + ".dat'\n    FileSize = " + std::to_string(1000 + i * 7) + "\n";
        if (i % 10 == 0) t += "    UpdateDLLCounter = True\n";
        t += "  end\n";
    }
    return t + "end\n";
}

double Seconds(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TRow {
    const char* Name;
    std::vector<double> PerComponent;  // microseconds, one per size
};

// Runs every step on a definition of N files; Best keeps each step's best round.
void Measure(int files, int rounds, std::vector<TRow>& rows, size_t column) {
    const std::string text = MakeDefinition(files);
    auto best = [&](size_t row, double seconds) {
        double us = seconds * 1e6 / files;
        auto& v = rows[row].PerComponent;
        if (v.size() <= column) v.push_back(us);
        else v[column] = std::min(v[column], us);
    };
    for (int r = 0; r < rounds; ++r) {
        TReadOptions opt;
        opt.FileName = "bench.def";
        opt.Designing = true;
        best(0, Seconds([&] { ParseObjectText(text, opt.FileName); }));
        std::unique_ptr<TComponent> root;
        best(1, Seconds([&] { root.reset(ReadComponentText(text, opt)); }));
        std::string written;
        best(2, Seconds([&] { written = WriteComponentText(root.get()); }));
        if (written != text) {
            std::fprintf(stderr, "definition_bench: the written text differs from the generated one\n");
            std::exit(1);
        }
        best(3, Seconds([&] { root.reset(); }));
        opt.Generic = true;
        std::unique_ptr<TComponent> generic;
        best(4, Seconds([&] { generic.reset(ReadComponentText(text, opt)); }));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3;
    std::vector<int> sizes = {2000, 20000};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            for (std::string s = argv[++i]; !s.empty();) {
                size_t comma = s.find(',');
                sizes.push_back(std::max(1, std::atoi(s.substr(0, comma).c_str())));
                s = comma == std::string::npos ? "" : s.substr(comma + 1);
            }
        } else {
            std::fprintf(stderr, "usage: kelvane_definition_bench [--rounds N] [--sizes A,B,...]\n");
            return 2;
        }
    }
    std::vector<TRow> rows = {{"parse text", {}}, {"read components", {}}, {"write text", {}},
                              {"free components", {}}, {"check (generic)", {}}};
    for (size_t c = 0; c < sizes.size(); ++c) Measure(sizes[c], rounds, rows, c);

    std::printf("definition reading, microseconds per file component (best of %d)\n", rounds);
    std::printf("%-18s", "step");
    for (int n : sizes) std::printf(" %10d", n);
    if (sizes.size() > 1) std::printf(" %10s", "ratio");
    std::printf("\n");
    for (const TRow& r : rows) {
        std::printf("%-18s", r.Name);
        for (double us : r.PerComponent) std::printf(" %10.2f", us);
        // Per-component time of the largest size against the smallest: near 1 when linear.
        if (sizes.size() > 1) std::printf(" %10.2f", r.PerComponent.back() / r.PerComponent.front());
        std::printf("\n");
    }
    return 0;
}
