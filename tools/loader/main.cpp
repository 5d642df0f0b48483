// KelvaneLoadProgram.exe: the loading program, shipped as setup.exe and used as the
// stub of the self-extracting executable.
#include "tools/loader/LoadProgram.h"

int main() { return kv::RunLoadProgram(); }
