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

namespace {

THandleStream* AsHandleStream(TStream* s) {
    // Mostly a file stream, which a type compare tells at once.
    return s && typeid(*s) == typeid(TFileStream) ? static_cast<TFileStream*>(s) : dynamic_cast<THandleStream*>(s);
}

}  // namespace

bool StreamSizeAndAge(TStream* stream, int64_t& size, int32_t& age) {
    THandleStream* h = AsHandleStream(stream);
    return h && FileSizeAndAge(h->Handle(), size, age);
}

int SetDate(std::unique_ptr<TStream>& stream, const std::string& name, int32_t stamp) {
    if (THandleStream* h = AsHandleStream(stream.get())) return FileSetDate(h->Handle(), stamp);
    stream.reset();
    return FileSetDate(name, stamp);
}

int SetDateAndClose(std::unique_ptr<TStream>& stream, const std::string& name, int32_t stamp) {
    const int r = SetDate(stream, name, stamp);
    stream.reset();
    return r;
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
