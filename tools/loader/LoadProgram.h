// The loading program, started as setup.exe. It finds setup.1 beside itself, or inside
// itself when it is a self-extracting executable, extracts the setup program (the first
// member) and the presetup files into a new folder below the machine's temporary
// folder, starts the setup program there and ends with its exit code. Started with the
// single argument "*TODISK" it has the setup program transfer the installation to floppies.
#pragma once

#include <string>
#include <vector>

namespace kv {

// Windows exit codes arrive at a host as their low byte; the codes a setup program ends
// with are taken back to their whole value.
int WindowsExitCode(int hostStatus);

// The command line the setup program is started with.
struct TLoadPlan {
    std::string Archive;    // setup.1, or this executable when it carries it
    int32_t Offset = 0;     // where setup.1 starts inside Archive
    int64_t Length = -1;    // its length there; -1: the whole file
    bool SelfExtracting = false;
    bool ToDisk = false;
    std::vector<std::string> PassedSwitches;  // -l, -q, -w, -a: passed on to the setup program
};
std::string SetupArguments(const TLoadPlan& plan, const std::string& ownPath);

// Runs the loading program with the platform's command line; returns its exit code.
int RunLoadProgram();

}  // namespace kv
