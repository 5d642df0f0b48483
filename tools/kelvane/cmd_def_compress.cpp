// kelvane def compress: the definition's own compress pass on the machine. Every file
// of the definition goes into the archive its container's placement rules choose:
// the driver's files.1 and each file group's archive beside it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/SetupProgram.h"
#include "app/TForm1.h"
#include "install/TInstall.h"
#include "objects/TCustomInstallFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "routines/routines_Strings.h"
#include "runtime/Streaming.h"
#include "tools/kelvane/Command.h"

namespace kv::cli {

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kelvane def compress DEFINITION --source DIR [--out DIR]\n");
    return 2;
}

// A folder given on the command line: a host folder when it exists on the host or
// starts with "/", else a Windows path on the machine.
std::string MachineFolder(const std::string& arg) {
    std::error_code ec;
    if (!arg.empty() && (arg[0] == '/' || std::filesystem::is_directory(arg, ec)))
        return WinPathFromHost(std::filesystem::absolute(arg).lexically_normal().string());
    return arg;
}

// The build options of the definition's distribution type.
TCompressOptions OptionsFor(TDistributeType type) {
    TCompressOptions options = CompressOptionBit(coRelocateArchives) | CompressOptionBit(coIncludeExcluded);
    if (type == dtTraditional) options |= CompressOptionBit(coForceNetFilesLocal);
    else if (type == dtWeb) options |= CompressOptionBit(coForceFilesNet);
    return options;
}

void CollectFiles(TFileContainer* container, std::vector<TCustomInstallFile*>& files) {
    for (int i = 0; i < container->HelperCount(); ++i) {
        if (auto* file = dynamic_cast<TCustomInstallFile*>(container->Helpers(i))) files.push_back(file);
        else if (auto* sub = dynamic_cast<TFileContainer*>(container->Helpers(i))) CollectFiles(sub, files);
    }
}

}  // namespace

int CmdDefCompress(const TArgs& args) {
    std::string file, source, out = ".";
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--source" && i + 1 < args.size()) source = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
        else if (file.empty() && !args[i].empty() && args[i][0] != '-') file = args[i];
        else return Usage();
    }
    if (file.empty() || source.empty()) return Usage();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kelvane def compress: cannot open %s\n", file.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::error_code ec;
    if (out.find('\\') == std::string::npos && out.find(':') == std::string::npos)
        std::filesystem::create_directories(out, ec);  // a host folder
    const std::string sourceDir = MachineFolder(source), outDir = MachineFolder(out);
    try {
        // Loaded as the setup program loads it, with the output folder as the source of
        // the archives; no run starts, since the form is never activated.
        SetCommandLine(std::vector<std::string>{"-s" + outDir});
        TObjectText tree = ParseObjectText(text.str(), file);
        const TClass* cls = GetClass(tree.ClassName);
        if (!cls || !cls->InheritsFrom(TForm::StaticClass()) || !cls->Factory)
            throw Exception("The root of the install definition, " + tree.ClassName +
                            ", is not a form class this program knows");
        std::unique_ptr<TComponent> form(static_cast<TComponent*>(cls->Create(nullptr)));
        TReadOptions opt;
        opt.FileName = file;
        // The handlers are the author's program's code: the pass runs without them.
        TComponent handlerNames(nullptr);
        DeclareDefinitionHandlers(tree, handlerNames);
        opt.HandlerSource = &handlerNames;
        ReadComponentText(text.str(), opt, form.get());
        TCustomInstall* driver = nullptr;
        for (int i = 0; i < form->ComponentCount() && !driver; ++i)
            driver = dynamic_cast<TCustomInstall*>(form->Components(i));
        if (!driver) throw Exception("The definition holds no TInstall component");
        std::vector<TCustomInstallFile*> files;
        CollectFiles(driver, files);
        // Relative source folders are taken from the payload folder; the archives store the
        // names as the definition gives them, which is how the run looks its files up.
        if (!SetCurrentDir(sourceDir)) throw Exception("Cannot use the source folder " + sourceDir);
        for (TCustomInstallFile* f : files) f->CompressInfo = {};
        driver->Compress(OptionsFor(driver->DistributeType()));
        SharedArchiveEngine().SetCompressedFile("");
        int count = 0;
        for (TCustomInstallFile* f : files) {
            if (f->CompressInfo.Status != 2) continue;
            ++count;
            std::printf("%-14s -> %s\n", f->FileName().c_str(), AnsiToUtf8(f->CompressInfo.Archive).c_str());
        }
        std::printf("%d files compressed\n", count);
    } catch (const Exception& e) {
        std::fprintf(stderr, "kelvane def compress: %s\n", AnsiToUtf8(e.Message()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace kv::cli
