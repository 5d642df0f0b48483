#include "archive/KvlnEngine.h"

#include <typeinfo>

#include "forms/Forms.h"
#include "platform/Files.h"
#include "routines/routines_Strings.h"

namespace kv::kvln {

void ProcessMessages() {
    if (Application) Application->ProcessMessages();
}

std::string WithBackslash(const std::string& path) {
    std::string r;
    AddBackslash(path, r);
    return r;
}

std::string WithoutBackslash(const std::string& path) {
    std::string r;
    RemoveBackslash(path, r);
    return r;
}

void MakeFolderOf(const std::string& path) {
    std::string folder = WithoutBackslash(ExtractFilePath(path));
    // Mostly only the last folder is missing: one try before the walk from the top.
    if (!folder.empty() && !CreateDirectoryA(folder.c_str(), nullptr)) ForceDirectories(folder);
}

int SetDateAndClose(std::unique_ptr<TStream>& stream, const std::string& name, int32_t stamp) {
    TStream* s = stream.get();
    // Mostly a file stream, which a type compare tells at once.
    if (auto* h = s && typeid(*s) == typeid(TFileStream) ? static_cast<TFileStream*>(s) : dynamic_cast<THandleStream*>(s)) {
        int r = FileSetDate(h->Handle(), stamp);
        stream.reset();
        return r;
    }
    stream.reset();
    return FileSetDate(name, stamp);
}

int32_t FileDateOf(double date) {
    // Checked here, before any conversion: NaN, infinities and huge values are no dates.
    if (!(date >= 0 && date < 100000)) return 0;
    return DateTimeToFileDate(date);
}

TInflater::TInflater() {
    if (inflateInit2(&z, 15) < 0) throw Exception("error");
}

}  // namespace kv::kvln
