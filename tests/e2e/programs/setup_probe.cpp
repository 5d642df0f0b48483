// A setup program built on the engine, as an author's own program would be: its
// handlers report what the driver saw of the command line.
#include <cstdio>
#include <string>

#include "app/SetupProgram.h"
#include "install/TInstall.h"
#include "objects/TFileContainer.h"
#include "platform/Registry.h"

int main() {
    using namespace kv;
    return RunSetupProgram([](TCustomForm* form) {
        form->RegisterHandler<TObject*>("ProbeInitialized", [](TObject*) {
            TCustomInstall* install = CurrentInstall();
            std::string switches;
            for (int s = 0; s < kSwitchCount; ++s)
                if (install->HasSwitch(TInstallSwitch(s))) switches += std::string(" -") + "bfderscl"[s];
            std::printf("probe: source folder %s\nprobe: switches%s\n", install->SourceDir().c_str(), switches.c_str());
            std::fflush(stdout);
        });
        // A progress handler that cancels as the copy-progress Cancel does: it sets the
        // archive engine's Abort, which the extraction loop notices.
        form->RegisterHandler<TCustomInstallFile*, int32_t, int32_t>(
            "ProbeCancelCopy", [](TCustomInstallFile* file, int32_t, int32_t) {
                std::printf("probe: cancelled at %s\n", file->FileName().c_str());
                std::fflush(stdout);
                SharedArchiveEngine().SetAbort(true);
            });
        // A Cancel button the user may press while each file is copied, as the copy-progress
        // page will have: asked once per file; a Yes goes to the driver's QueryUserAbort.
        form->RegisterHandler<TCustomInstallFile*, int32_t, int32_t>(
            "ProbeAskCancel", [](TCustomInstallFile* file, int32_t, int32_t) {
                static std::string asked;
                if (file->FileName() == asked) return;
                asked = file->FileName();
                TRegistryBatch::TPause letRegistryGo;  // the user takes time to answer
                const int answer = Application->MessageBox("Cancel at " + asked + "?", "Copying", MB_YESNO);
                if (answer == IDYES && CurrentInstall()->QueryUserAbort()) SharedArchiveEngine().SetAbort(true);
            });
    });
}
