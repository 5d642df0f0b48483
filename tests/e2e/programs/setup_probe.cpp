// A setup program built on the engine, as an author's own program would be: its
// handlers report what the driver saw of the command line.
#include <cstdio>

#include "app/SetupProgram.h"
#include "install/TInstall.h"
#include "objects/TFileContainer.h"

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
    });
}
