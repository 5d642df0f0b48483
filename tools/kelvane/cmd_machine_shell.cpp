// kelvane machine lnk and progman: the shell's shortcuts on the emulated machine.
#include <iostream>

#include "platform/ProgMan.h"
#include "platform/ShellLink.h"
#include "platform/ShellLinkFile.h"
#include "tools/kelvane/Command.h"

namespace kv::cli {
namespace {

// Command-line text is UTF-8; the machine's is code page 1252.
void Out(const std::string& s) { std::cout << AnsiToUtf8(s) << "\n"; }

// The fields of a shell link file, as the machine's shell link object reads them.
int Lnk(const std::string& path) {
    IPersistFile* file = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                  reinterpret_cast<void**>(&file));
    if (ComSucceeded(hr)) {
        hr = file->Load(AnsiToWide(path).c_str(), STGM_READ);
        if (ComFailed(hr)) file->Release();
    }
    if (ComFailed(hr)) throw Exception(path + ": " + ComErrorMessage(hr));
    const TShellLinkData& d = *ShellLinkData(file);
    Out("Target:      " + d.TargetPath());
    Out("Arguments:   " + d.Arguments);
    Out("Folder:      " + d.WorkingDir);
    Out("Description: " + d.Description);
    Out(Format("Icon:        %s,%d", {d.IconLocation, d.IconIndex}));
    Out("Relative:    " + d.RelativePath);
    Out(Format("Hot key:     0x%.4x", {static_cast<int>(d.HotKey)}));
    Out(Format("Show:        %d", {static_cast<int>(d.ShowCommand)}));
    file->Release();
    return 0;
}

// Every group with its items, or one group in the text form a DDE request answers.
int ProgMan(const std::string& group) {
    TProgManStore store = TProgManStore::Load();
    if (!group.empty()) {
        TProgManGroup* g = store.Find(group);
        if (!g) throw Exception("There is no Program Manager group " + group);
        std::cout << AnsiToUtf8(ProgManGroupText(*g));
        return 0;
    }
    for (const auto& g : store.Groups) {
        Out(g.Name);
        for (const auto& i : g.Items)
            Out("    " + i.Name + "    " + i.Command + (i.Directory.empty() ? "" : "    in " + i.Directory));
    }
    return 0;
}

}  // namespace

bool MachineShellCommand(const TArgs& args, int& result) {
    const std::string cmd = args.empty() ? "" : args[0];
    if (cmd == "lnk" && args.size() == 2) {
        result = Lnk(Utf8ToAnsi(args[1]));
        return true;
    }
    if (cmd == "progman" && args.size() <= 2) {
        result = ProgMan(args.size() == 2 ? Utf8ToAnsi(args[1]) : "");
        return true;
    }
    return false;
}

}  // namespace kv::cli
