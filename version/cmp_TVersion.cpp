/*
 * Reads a file's Windows version resource into a TVersionInfo and compares files by version or
 * date to decide whether to overwrite. A TVersionResource keeps a file name, language and
 * character set, and each setter re-runs ReadResource. ReadResource clears the info, fills the
 * version numbers and OS/type texts from the fixed block, then reads the string table whose path
 * is built from the language and code page. One process-wide reader, created lazily, serves
 * FileVersionOf. CompareWithArchived and IsFileNewerByName share the decision table Decide and
 * differ only in where the source date comes from.
 */
#include "version/cmp_TVersion.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/PEImage.h"

namespace kv {

namespace {

// Indexed by TVersionLanguage, so the entries must stay in the enum's order.
constexpr uint16_t kLanguageIds[] = {
    0x0401, 0x0402, 0x0403, 0x0404, 0x0405, 0x0406, 0x0407, 0x0408, 0x0409, 0x040A, 0x040B, 0x040C,
    0x040D, 0x040E, 0x040F, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418,
    0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0804, 0x0807, 0x0809,
    0x080A, 0x080C, 0x0810, 0x0813, 0x0814, 0x0816, 0x081A, 0x0C0C, 0x100C};
// A language added without a table entry fails to compile here, but a reordering of the table is
// not caught.
static_assert(std::size(kLanguageIds) == lnSwissFrench + 1);

// Indexed by TCharacterSet in enum order, checked by count just like the language table.
constexpr uint16_t kCodePages[] = {0, 932, 949, 950, 1200, 1250, 1251, 1252, 1253, 1254, 1255, 1256};
static_assert(std::size(kCodePages) == csArabic + 1);

// Only the exact combined values listed match; any other combination gives "Unknown".
std::string FileOSText(uint32_t os) {
    switch (os) {
        case 0x1: return "Windows 3.0 or later";
        case 0x2: return "16 bit OS/2 Presentation Manager";
        case 0x3: return "32 bit OS/2 Presentation Manager";
        case 0x4: return "32 bit Windows";
        case 0x10000: return "MS-Dos";
        case 0x10001: return "Windows 3.0 or later with MS-Dos";
        case 0x10004: return "32 bit Windows with MS-Dos";
        case 0x20000: return "16 bit OS/2";
        case 0x20002: return "16 bit OS/2 with Presentation Manager";
        case 0x30000: return "32 bit OS/2";
        case 0x30003: return "32 bit OS/2 with Presentation Manager";
        case 0x40000: return "Windows NT";
        case 0x40004: return "Windows NT with 32 bit Windows";
        default: return "Unknown";
    }
}

// Named because FileSubTypeText tests the same two type codes.
constexpr uint32_t VFT_DRV = 3, VFT_FONT = 4;

std::string FileTypeText(uint32_t type) {
    switch (type) {
        case 1: return "Application";
        case 2: return "Dynamic-Link Library";
        case VFT_DRV: return "Device Driver";
        case VFT_FONT: return "Font";
        case 5: return "Virtual Device Driver";
        case 7: return "Static-Link Library";
        default: return "Unknown";
    }
}

// The subtype is a 1-based index, so type 3 with subtype 2 gives "Keyboard" and subtype 11 gives
// "Unknown"; other types give an empty string, leaving the field blank.
std::string FileSubTypeText(uint32_t type, uint32_t subType) {
    static const char* const drivers[] = {"Printer", "Keyboard", "Language", "Display", "Mouse",
                                          "Network", "System", "Installable", "Sound", "Communications"};
    static const char* const fonts[] = {"Raster", "Vector", "TrueType"};
    if (type == VFT_DRV) return subType >= 1 && subType <= 10 ? drivers[subType - 1] : "Unknown";
    if (type == VFT_FONT) return subType >= 1 && subType <= 3 ? fonts[subType - 1] : "Unknown";
    return "";
}

std::string VersionText(uint32_t ms, uint32_t ls) {
    return IntToStr(ms >> 16) + "." + IntToStr(ms & 0xFFFF) + "." + IntToStr(ls >> 16) + "." + IntToStr(ls & 0xFFFF);
}

// The I-th (from 1) dot-separated part; empty beyond the last.
std::string Part(const std::string& v, int i) {
    // Part("1.2", 2) gives "2" and Part("1.2", 3) gives ""; an empty part such as the middle of
    // "1..3" looks the same as the end.
    size_t start = 0;
    for (int k = 1; k < i; ++k) {
        size_t dot = v.find('.', start);
        if (dot == std::string::npos) return "";
        start = dot + 1;
    }
    size_t dot = v.find('.', start);
    return v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

// Last-write time of a file opened for shared reading; false when it cannot be opened.
bool SharedFileDate(const std::string& path, TDateTime& date) {
    try {
        // Opened with no share restriction so reading the date does not block other users; an open
        // failure is caught below as false.
        TFileStream s(path, fmOpenRead | fmShareDenyNone);
        return TryFileDateToDateTime(FileGetDate(s.Handle()), date);
    } catch (const Exception&) {
        return false;
    }
}

// Maps CompareVersions' 0/1/2 to the decision codes 1/2/3, so "2.0" against "1.9" gives 1, then 2
// (the newer file replaces).
int ByVersion(const std::string& newer, const std::string& onDisk) {
    static const int results[] = {1, 2, 3};
    return results[TVersionResource::CompareVersions(newer, onDisk)];
}

// Same codes by date: a later source gives 2, an equal one 1, an earlier one 3.
int ByDate(TDateTime source, TDateTime dest) { return source > dest ? 2 : source == dest ? 1 : 3; }

// The decision table shared by both comparisons; SourceDate is asked only in the date modes.
template <class TSourceDate>
int Decide(const std::string& sourceVersion, const std::string& destPath, TOverwriteType mode,
           TSourceDate sourceDate) {
    // Only called in the date modes, so sourceDate is never asked otherwise; either date missing
    // gives 0 (cannot compare).
    auto byDate = [&] {
        TDateTime src, dst;
        if (!sourceDate(src) || !SharedFileDate(destPath, dst)) return 0;
        return ByDate(src, dst);
    };
    switch (mode) {
        case owAlways: return 2;
        // owNever keeps an existing file, but a blank or missing path gives 2 so a new file is
        // still written.
        case owNever: return !Trim(destPath).empty() && FileExists(destPath) ? 3 : 2;
        // An empty version counts as smaller, so two files without resources compare as equal (1).
        case owVersion: return ByVersion(sourceVersion, FileVersionOf(destPath));
        case owDate: return byDate();
        case owVersionDate: {
            int r = ByVersion(sourceVersion, FileVersionOf(destPath));
            return r == 1 ? byDate() : r;
        }
    }
    // Reached only for a value outside TOverwriteType.
    throw Exception("Invalid overwrite mode");
}

// ReadResource walks this list until FileOS, so string-table names must come before FileOS and the
// three fixed-block texts after it.
const std::pair<const char*, std::string TVersionInfo::*> kInfoFields[] = {
    {"Comment", &TVersionInfo::Comment},
    {"CompanyName", &TVersionInfo::CompanyName},
    {"FileDescription", &TVersionInfo::FileDescription},
    {"FileVersion", &TVersionInfo::FileVersion},
    {"InternalName", &TVersionInfo::InternalName},
    {"LegalCopyright", &TVersionInfo::LegalCopyright},
    {"LegalTradeMarks", &TVersionInfo::LegalTradeMarks},
    {"OriginalFileName", &TVersionInfo::OriginalFileName},
    {"PrivateBuild", &TVersionInfo::PrivateBuild},
    {"ProductName", &TVersionInfo::ProductName},
    {"ProductVersion", &TVersionInfo::ProductVersion},
    {"SpecialBuild", &TVersionInfo::SpecialBuild},
    {"FileOS", &TVersionInfo::FileOS},
    {"FileType", &TVersionInfo::FileType},
    {"FileSubType", &TVersionInfo::FileSubType}};

// A function-local static, so it is built on the first call; VersionResource fills it.
std::unique_ptr<TVersionResource>& Instance() {
    static std::unique_ptr<TVersionResource> instance;
    return instance;
}

}  // namespace

const TEnumInfo TOverwriteTypeInfo{"TOverwriteType", {"owAlways", "owNever", "owVersion", "owDate", "owVersionDate"}};

const TEnumInfo TLanguageInfo{
    "TLanguage",
    {"lnArabic", "lnBulgarian", "lnCatalan", "lnTraditionalChinese", "lnCzech", "lnDanish", "lnGerman",
     "lnGreek", "lnUSEnglish", "lnCastilianSpanish", "lnFinnish", "lnFrench", "lnHebrew", "lnHungarian",
     "lnIcelandic", "lnItalian", "lnJapanese", "lnKorean", "lnDutch", "lnNorwegianBokmal", "lnPolish",
     "lnBrazilianPortuguese", "lnRhaetoRomanic", "lnRomanian", "lnRussian", "lnCroatoSerbian", "lnSlovak",
     "lnAlbanian", "lnSwedish", "lnThai", "lnTurkish", "lnUrdu", "lnBahasa", "lnSimplifiedChinese",
     "lnSwissGerman", "lnUKEnglish", "lnMexicanSpanish", "lnBelgianFrench", "lnSwissItalian",
     "lnBelgianDutch", "lnNorwegianNynorsk", "lnPortuguese", "lnSerboCroatian", "lnCanadianFrench",
     "lnSwissFrench"}};

const TEnumInfo TCharacterSetInfo{
    "TCharacterSet",
    {"csASCII", "csJapan", "csKorea", "csTaiwan", "csUnicode", "csLatin2", "csCyrillic", "csMultilingual",
     "csGreek", "csTurkish", "csHebrew", "csArabic"}};

// Each field becomes a streamed string property, with its member pointer used for both reading and
// writing.
KV_REGISTER_CLASS(TVersionInfo, TPersistent) {
    for (const auto& [name, field] : kInfoFields) b.String(name, field, field);
}

void TVersionInfo::Clear() {
    for (const auto& f : kInfoFields) this->*f.second = std::string();
}

// Copies all fields only from another TVersionInfo; any other source goes to the base class.
void TVersionInfo::Assign(const TPersistent* source) {
    if (auto* src = dynamic_cast<const TVersionInfo*>(source)) {
        for (const auto& f : kInfoFields) this->*f.second = src->*f.second;
        return;
    }
    TPersistent::Assign(source);
}

// The streaming defaults match the members' initial lnUSEnglish and csMultilingual.
KV_REGISTER_CLASS(TVersionResource, TComponent) {
    b.String("FileName", &TVersionResource::FileName, &TVersionResource::SetFileName)
        .Enum<TVersionLanguage>("Language", TLanguageInfo, &TVersionResource::Language, &TVersionResource::SetLanguage,
                         lnUSEnglish)
        .Enum<TCharacterSet>("CharacterSet", TCharacterSetInfo, &TVersionResource::CharacterSet,
                             &TVersionResource::SetCharacterSet, csMultilingual)
        .Object<TVersionInfo>("VersionInfo", &TVersionResource::VersionInfo);
}

// The range check guards the array index against out-of-range values cast to the enum.
uint16_t LanguageId(TVersionLanguage language) {
    if (language < lnArabic || language > lnSwissFrench) throw Exception("Invalid language");
    return kLanguageIds[language];
}

uint16_t CodePage(TCharacterSet characterSet) {
    if (characterSet < csASCII || characterSet > csArabic) throw Exception("Invalid character set");
    return kCodePages[characterSet];
}

// The language and character set already hold their defaults here, so the program's own file is
// read before the object is used.
TVersionResource::TVersionResource(TComponent* Owner)
    : TComponent(Owner), FFileName(ParamStr(0)), FVersionInfo(std::make_unique<TVersionInfo>()) {
    ReadResource();
}

void TVersionResource::SetFileName(const std::string& value) {
    FFileName = value;
    ReadResource();
}

void TVersionResource::SetLanguage(TVersionLanguage value) {
    FLanguage = value;
    ReadResource();
}

void TVersionResource::SetCharacterSet(TCharacterSet value) {
    FCharacterSet = value;
    ReadResource();
}

// Cleared first so that a failure at any later step leaves all fields empty rather than holding
// the previous file's values.
void TVersionResource::ReadResource() {
    FVersionInfo->Clear();
    uint32_t handle;
    uint32_t size = GetFileVersionInfoSizeA(FFileName, &handle);
    // A size of 0 means the file has no readable version resource, which leaves every field empty.
    if (size == 0) return;
    std::vector<uint8_t> buffer(size);
    if (!GetFileVersionInfoA(FFileName, handle, size, buffer.data())) return;
    void* value;
    uint32_t len;
    // The root query returns the fixed block; the length check comes before the copy out of the
    // buffer.
    if (!VerQueryValueA(buffer.data(), "\\", &value, &len) || len < sizeof(VS_FIXEDFILEINFO)) return;
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    FVersionInfo->FileVersion = VersionText(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
    FVersionInfo->ProductVersion = VersionText(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    FVersionInfo->FileOS = FileOSText(fixed.dwFileOS);
    FVersionInfo->FileType = FileTypeText(fixed.dwFileType);
    FVersionInfo->FileSubType = FileSubTypeText(fixed.dwFileType, fixed.dwFileSubtype);

    // Eight hex digits, language then code page; a file whose table uses another pair gets no
    // string fields.
    std::string prefix = "\\StringFileInfo\\" + IntToHex(LanguageId(FLanguage), 4) +
                         IntToHex(CodePage(FCharacterSet), 4) + "\\";
    // The string table's names, in order; FileVersion always stays the fixed one.
    for (const auto& [name, field] : kInfoFields) {
        // The text taken from the fixed block takes precedence over the string-table FileVersion.
        if (field == &TVersionInfo::FileVersion) continue;
        if (field == &TVersionInfo::FileOS) break;
        // The text is copied into the string while the buffer is still alive.
        if (VerQueryValueA(buffer.data(), prefix + name, &value, &len))
            (*FVersionInfo).*field = static_cast<const char*>(value);
    }
}

// Compares part by part: "1.10" against "1.9" gives 1 because the parts are compared as numbers;
// "1.2" against "1.2.1" gives 2 because V1 runs out first.
int TVersionResource::CompareVersions(const std::string& V1, const std::string& V2) {
    for (int i = 1;; ++i) {
        std::string p1 = Part(V1, i), p2 = Part(V2, i);
        if (p1.empty() || p2.empty()) return p1.empty() && p2.empty() ? 0 : p2.empty() ? 1 : 2;
        int32_t n1, n2;
        int c;
        // Text is compared only when a part is not an integer, so "1.a" against "1.b" gives 2.
        if (TryStrToInt(p1, n1) && TryStrToInt(p2, n2))
            c = n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
        else
            c = p1.compare(p2);
        if (c > 0) return 1;
        if (c < 0) return 2;
    }
}

int TVersionResource::CompareWithArchived(const std::string& ArchivedVersion, const std::string& DestPath,
                                          TOverwriteType Mode, TDateTime ArchivedDate) {
    // The archived date is always available, so the date modes give 0 only when the destination's
    // date cannot be read.
    return Decide(ArchivedVersion, DestPath, Mode, [&](TDateTime& d) {
        d = ArchivedDate;
        return true;
    });
}

int TVersionResource::IsFileNewerByName(const std::string& SourcePath, const std::string& DestPath,
                                        TOverwriteType Mode) {
    // The source version is read only in the modes that use it, since each read changes the shared
    // reader's file name.
    std::string sourceVersion = Mode == owVersion || Mode == owVersionDate ? FileVersionOf(SourcePath) : "";
    return Decide(sourceVersion, DestPath, Mode, [&](TDateTime& d) { return SharedFileDate(SourcePath, d); });
}

TVersionResource& VersionResource() {
    // Created with no owner and kept until the process exits.
    if (!Instance()) Instance() = std::make_unique<TVersionResource>(nullptr);
    return *Instance();
}

std::string FileVersionOf(const std::string& fileName) {
    TVersionResource& r = VersionResource();
    // The shared reader now holds this file, so any other user of VersionResource sees its values
    // afterwards.
    r.SetFileName(fileName);
    return r.VersionInfo()->FileVersion;
}

}  // namespace kv
