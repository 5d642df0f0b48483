// The component set's folder on an author's machine: the marker K32V35.TXT, the loading
// program and the uninstaller, recorded on the development environment's library search
// path, which is where a build looks for it.
#pragma once

#include <string>

namespace kv::cli {

// Where the component set is laid out, and where kelvane build binds its setup programs.
constexpr const char* kComponentSetFolder = "C:\\Kelvane\\Lib";
constexpr const char* kAuthorBuildFolder = "C:\\Kelvane\\Build";

// The host path of a program installed beside kelvane.
std::string ProgramBeside(const std::string& name);
// Lays the component set out on the machine (again, when its programs changed) and puts
// its folder on the "Search Path"; returns the folder.
std::string EnsureComponentSet();

}  // namespace kv::cli
