// uninstall.exe: removes an installed product. Windows starts it as the product's
// "UninstallString" says: this program's path, then the product name.
#include "install/UninstallProgram.h"

int main() { return kv::RunUninstallProgram(); }
