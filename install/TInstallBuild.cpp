// The driver's build of the distributable set (from BUILD.INF with -b), the setup
// archive, the net file list, the self-extracting executable and the trailer reader.
#include <cstring>
#include <memory>

#include "archive/ArchiveDigests.h"
#include "install/TInstall.h"
#include "objects/TInstallContainer.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "routines/InstallLog.h"
#include "routines/routines_API.h"
#include "routines/routines_Strings.h"

namespace kv {

TBuildProgressHook BuildProgressHook;

namespace {

// Folder and name with a backslash between them unless the folder is empty or ends with one.
std::string InFolder(const std::string& folder, const std::string& name) {
    // Joins without adding a separator when none is needed: "c:\build" and "setup.exe" give
    // "c:\build\setup.exe", "c:\build\" gives the same, and an empty folder gives just
    // "setup.exe".
    if (folder.empty() || folder.back() == '\\') return folder + name;
    return folder + "\\" + name;
}

// The folder part of Path, passed through RemoveBackslash so that InFolder can join it to a name
// again.
std::string FolderOf(const std::string& path) {
    std::string folder;
    RemoveBackslash(ExtractFilePath(path), folder);
    return folder;
}

// Each line of the text file in order. An empty file gives an empty vector, which
// BuildFromBuildInf rejects.
std::vector<std::string> ReadLines(const std::string& path) {
    TFileStream in(path, fmOpenRead | fmShareDenyWrite);
    TStringList lines;
    lines.LoadFromStream(in);
    std::vector<std::string> out;
    for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
    return out;
}

int64_t SizeOf(const std::string& path) {
    TFileStream f(path, fmOpenRead | fmShareDenyNone);
    return f.Size();
}

// Copies Count bytes (all when negative) from Source to Dest; the bytes copied.
int64_t CopyBytes(TStream& source, TStream& dest, int64_t count) {
    // The bytes move through a fixed 8 KiB buffer. For example, a count of 10000 takes one
    // 8192-byte pass and then one 1808-byte pass.
    uint8_t buffer[8192];
    int64_t done = 0;
    while (count < 0 || done < count) {
        const int64_t want = count < 0 ? int64_t{sizeof buffer} : std::min<int64_t>(sizeof buffer, count - done);
        const int64_t got = source.Read(buffer, want);
        // A read of zero bytes or fewer ends the copy, which is how a negative count stops at the
        // end of Source.
        if (got <= 0) break;
        const int64_t put = dest.Write(buffer, got);
        done += put;
        // A short write stops the copy. The caller sees a total smaller than the source size and
        // treats that as a failure.
        if (put < got) break;
    }
    return done;
}

// A whole file written under a temporary name and put in place when complete, so a
// failure leaves the file as it was.
class TWholeFile {
public:
    explicit TWholeFile(std::string path) : FPath(std::move(path)), FTemp(FPath + ".$$$") {
        // The stream writes to Path plus ".$$$", so the real file stays untouched until Commit.
        FStream = std::make_unique<TFileStream>(FTemp, fmCreate);
    }
    ~TWholeFile() {
        // The stream is closed before the temporary file is deleted, because an open file cannot
        // be removed.
        FStream.reset();
        if (!FDone) DeleteFileA(FTemp.c_str());
    }
    TStream& Stream() { return *FStream; }
    // False when the finished file cannot take the place of the old one.
    bool Commit() {
        // The stream is closed first so the move can take the file. MOVEFILE_REPLACE_EXISTING lets
        // the new file replace an older one of the same name.
        FStream.reset();
        FDone = MoveFileExA(FTemp.c_str(), FPath.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (!FDone) DeleteFileA(FTemp.c_str());
        return FDone;
    }

private:
    std::string FPath, FTemp;
    std::unique_ptr<TFileStream> FStream;
    bool FDone = false;
};

// Writes filelist.sha256 into every folder that received archives in this build, naming
// those archives, and into NetFolder (the server's folder) even when it got none.
void WriteArchiveDigests(const std::vector<std::string>& archives, const std::string& netFolder) {
    // Folders are kept in first-seen order and matched with SameText. "C:\Build" and "c:\build"
    // therefore share one digest list.
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    auto folderEntry = [&](const std::string& folder) -> std::vector<std::string>& {
        for (auto& f : folders)
            if (SameText(f.first, folder)) return f.second;
        folders.push_back({folder, {}});
        return folders.back().second;
    };
    // The net folder is registered before any archive, so it gets a digest list even when no
    // archive landed in it.
    if (!netFolder.empty()) folderEntry(netFolder);
    for (const std::string& archive : archives)
        if (FileExists(archive)) folderEntry(FolderOf(archive)).push_back(archive);
    for (const auto& [folder, names] : folders) WriteDigestList(folder, names);
}

}  // namespace

// ---- the build from BUILD.INF ---------------------------------------------------------------

void TCustomInstall::BuildFromBuildInf() {
    try {
        // BUILD.INF is looked for beside the running program. Only its first line is used, as the
        // build folder.
        const std::string inf = ExtractFilePath(Application->ExeName()) + "BUILD.INF";
        if (!FileExists(inf))
            throw IEInstall("Need to have a BUILD.INF file in this directory with the first line specifying the build "
                            "directory");
        std::vector<std::string> lines = ReadLines(inf);
        if (lines.empty())
            throw IEInstall("Must be 1 line in BUILD.INF. This line should specify the build directory");
        LogLine("Building the distributable set into %s", {lines[0]});
        Build(Application->ExeName(), lines[0], true);
    } catch (const Exception& e) {
        LogLine("Error: %s", {e.Message()});
        Application->ExitCode = kExitFailed;
        Application->MessageBox(e.Message(), Application->Title, MB_OK);
    }
    // The application ends after the build, whether it succeeded or failed.
    Application->Terminate();
}

// ---- Build ----------------------------------------------------------------------------------

void TCustomInstall::Build(const std::string& exeName, const std::string& buildDir, bool selfExtracting) {
    // A self-extracting set is the loading program with the archives appended, so it cannot be
    // made without the loading program.
    if (selfExtracting && !FUseLoadingProgram)
        throw IEInstall("Cannot build a stand alone executable if the UseLoadingProgram property of the TInstall is "
                        "set to False");
    const std::string setupExe = InFolder(buildDir, "setup.exe");
    const std::string setup1 = InFolder(buildDir, "setup.1");
    const std::string files1 = InFolder(buildDir, "files.1");
    // The name check runs before anything is copied or compressed, so a long component name stops
    // the build without touching the build folder.
    if (FDistributeType != dtTraditional) CheckNetListNames();
    CopyPrograms(exeName, buildDir, setupExe);
    TCustomPathSpecifier* savedType = ArchiveFileType();
    const std::string savedFile = ArchiveFile();
    // While compressing, the tree's archive is redirected to files.1 in the build folder. It is
    // restored on both the normal path and the exception path, so the definition keeps its own
    // archive setting.
    StoreArchive(nullptr, files1);
    std::string netFolder;
    std::vector<std::string> archives;
    // setup.1 gets a digest only when it is built, which happens only with the loading program.
    if (FUseLoadingProgram) archives.push_back(setup1);
    try {
        OnBeforeCompressBuild(this);
        switch (FDistributeType) {
        case dtTraditional:
            // Each distribute type maps to its own options. Traditional forces net files to be
            // local, web forces every file onto the net, and traditional-net keeps each file's own
            // setting. The two net types also get the net file list.
            Compress(CompressOptionBit(coRelocateArchives) | CompressOptionBit(coForceNetFilesLocal) |
                     CompressOptionBit(coIncludeExcluded));
            break;
        case dtWeb:
            Compress(CompressOptionBit(coRelocateArchives) | CompressOptionBit(coForceFilesNet) |
                     CompressOptionBit(coIncludeExcluded));
            WriteNetFileList();
            break;
        case dtTraditionalNet:
            Compress(CompressOptionBit(coRelocateArchives) | CompressOptionBit(coIncludeExcluded));
            WriteNetFileList();
            break;
        }
        // This is computed while ArchiveFile() is still files.1, so the net folder lies beneath
        // the build folder.
        if (FDistributeType != dtTraditional) netFolder = InFolder(FolderOf(ArchiveFile()), GetNetArchiveDir());
        for (TCustomInstallFile* file : InstallFileList())
            if (file->CompressInfo.Status == 2) archives.push_back(file->CompressInfo.Archive);
        OnAfterCompressBuild(this);
    } catch (...) {
        StoreArchive(savedType, savedFile);
        throw;
    }
    StoreArchive(savedType, savedFile);
    if (selfExtracting) {
        OnBeforeSelfExtract(this);
        MakeSelfExtracting(setupExe, setup1, files1);
        OnAfterSelfExtract(this);
    }
    // The digests go last: nothing changes the archives after them.
    WriteArchiveDigests(archives, netFolder);
}

void TCustomInstall::CheckNetListNames() {
    for (TCustomInstallFile* file : InstallFileList()) {
        // EncodeNetFileList keeps only the first 40 characters of a name. A 41-character name
        // would therefore be written in shortened form and never match at install time.
        if (file->Name().size() > kNetListNameSize)
            throw IEInstall("The component name %s is longer than the %d characters that the net file list holds, so "
                            "the install could not find it again. Give it a shorter name",
                            {file->Name(), static_cast<int>(kNetListNameSize)});
    }
}

void TCustomInstall::CopyPrograms(const std::string& exeName, const std::string& buildDir,
                                  const std::string& setupExe) {
    // Without the loading program, the setup program itself is copied under its own file name, and
    // setup.1 and the loader are skipped.
    if (!FUseLoadingProgram) {
        ForceDirectories(buildDir);
        const std::string dest = InFolder(buildDir, ExtractFileName(exeName));
        OnBeforeCopyProgram(this, exeName);
        // The third argument is false, so an existing file in the build folder is overwritten.
        if (!CopyFileA(exeName.c_str(), dest.c_str(), false))
            throw IEInstall("Cannot copy the installation application from %s to %s", {exeName, dest});
        OnAfterCopyProgram(this);
        return;
    }
    OnBeforeFillSetupArchive(this);
    try {
        FillSetupArchive(buildDir, exeName);
    } catch (const EkcDiskFull&) {
        throw IEInstall("The disk that you have specified has been determined to be either too full or is corrupt "
                        "while trying to copy the SETUP.1 archive file. You should probably clear all files off of "
                        "the drive. Minimally, you should leave enough space on the drive for the SETUP.1 archive "
                        "file.");
    }
    OnAfterFillSetupArchive(this);
    std::string componentSet;
    try {
        componentSet = FindComponentSetDir(true);
    } catch (const Exception&) {
        // The folder is found through the development environment's library search path.
        throw IEInstall("The HKEY_CURRENT_USER | %s key's \"Search Path\" value in the registry is either missing or "
                        "points to no Kelvane directory (one that holds K32V35.TXT)",
                        {std::string(kLibrarySettingsKey)});
    }
    const std::string loader = InFolder(componentSet, kLoaderProgramName);
    if (!FileExists(loader)) throw IEInstall("The loader program %s was not found", {loader});
    // The loader is always copied in under the name setup.exe. MakeSelfExtracting later appends to
    // that file.
    if (!CopyFileA(loader.c_str(), setupExe.c_str(), false))
        throw IEInstall("Cannot copy the loading program from %s to %s", {loader, setupExe});
}

void TCustomInstall::FillSetupArchive(const std::string& buildDir, const std::string& exeName) {
    if (Trim(exeName).empty()) throw IEInstall("Cannot create setup file. Executable is blank");
    if (!FileExists(exeName)) throw IEInstall("TInstall: Cannot find the executable file %s", {exeName});
    const std::string setup1 = InFolder(buildDir, "setup.1");
    // Free-standing files: no owner, no container, not part of the definition's tree.
    auto compress = [&](const std::string& path, TlzhCommand command) {
        // The file object has no owner, so it lives only for this lambda and never enters
        // InstallFileList().
        TInstallFile file(nullptr);
        file.SetNet(false);
        file.SetIncludeFromDir(FolderOf(path));
        file.SetFileName(ExtractFileName(path));
        file.AddToArchive = command;
        file.SetArchiveFileType(nullptr);
        file.SetArchiveFile(setup1);
        file.CompressFile();
    };
    // The program goes in first with lzcOverwrite, and then each presetup file goes in with
    // lzcOnlyAdd, in list order.
    compress(exeName, lzcOverwrite);
    for (int i = 0; i < FPresetupFiles.Count(); ++i) compress(FPresetupFiles[i], lzcOnlyAdd);
    SharedArchiveEngine().SetCompressedFile("");
}

void TCustomInstall::Compress(TCompressOptions options) {
    // Clearing every CompressInfo means the status after compression describes only this run,
    // which Build and WriteNetFileList both rely on.
    for (TCustomInstallFile* file : InstallFileList()) file->CompressInfo = {};
    inherited::Compress(options);
    SharedArchiveEngine().SetCompressedFile("");
}

void TCustomInstall::DoStatus(TCustomInstallFile* file, TFileStatusParameter* status) {
    inherited::DoStatus(file, status);
    // The hook is called only during compression. It reports bytes done against the whole tree's
    // TotalSize, not the current file's size.
    if (FState == ifsCompress && BuildProgressHook)
        BuildProgressHook(status->FileName, status->TotalBytesDone, TotalSize);
}

// ---- the net file list ----------------------------------------------------------------------

std::string EncodeNetFileList(const std::vector<TNetListEntry>& entries) {
    // The layout is a 4-byte count followed by 72-byte records. For example, two entries give 4 +
    // 2 × 72 = 148 bytes, all zero before filling.
    std::string bytes(4 + kNetListRecordSize * entries.size(), '\0');
    auto* out = reinterpret_cast<uint8_t*>(bytes.data());
    PutLE32(out, static_cast<int32_t>(entries.size()));
    uint8_t* record = out + 4;
    for (const TNetListEntry& e : entries) {
        PutLE32(record, e.Size);
        uint64_t bits = 0;
        std::memcpy(&bits, &e.Date, sizeof bits);
        // The date's 8 raw bytes are written least significant first, at record offsets 4 to 11.
        for (int b = 0; b < 8; ++b) record[4 + b] = static_cast<uint8_t>(bits >> (8 * b));
        // The name takes offsets 12 to 51 and the version takes offsets 52 to 71. Longer texts are
        // cut, and a text that fills its field gets no terminating zero.
        std::memcpy(record + 12, e.Name.data(), std::min(e.Name.size(), kNetListNameSize));
        std::memcpy(record + 52, e.Version.data(), std::min(e.Version.size(), kNetListVersionSize));
        record += kNetListRecordSize;
    }
    return bytes;
}

void TCustomInstall::WriteNetFileList() {
    // The list goes into the net archive folder under the folder of the current archive file.
    // Build calls this while that archive file is files.1.
    const std::string folder = InFolder(FolderOf(ArchiveFile()), GetNetArchiveDir());
    ForceDirectories(folder);
    // The files compressed in this build, in creation order.
    std::vector<TNetListEntry> entries;
    for (TCustomInstallFile* file : InstallFileList())
        if (file->CompressInfo.Status == 2)
            entries.push_back({file->FileSize, file->FileDate, file->Name(), file->FileVersion});
    const std::string bytes = EncodeNetFileList(entries);
    const std::string path = InFolder(folder, "filelist.lst");
    // The list is written whole under a temporary name, so a failed write leaves the previous
    // filelist.lst in place.
    TWholeFile list(path);
    if (list.Stream().Write(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size()) ||
        !list.Commit())
        throw IEInstall("Cannot write the list of files %s", {path});
}

// ---- the self-extracting executable ---------------------------------------------------------

void TCustomInstall::MakeSelfExtracting(const std::string& setupExe, const std::string& setup1,
                                        const std::string& files1) {
    const bool hasFiles1 = FileExists(files1);
    // Every offset of the trailer is a signed 32-bit number: a set that reaches further
    // would get a trailer pointing elsewhere.
    const int64_t total = SizeOf(setupExe) + SizeOf(setup1) + (hasFiles1 ? SizeOf(files1) : 0);
    if (total - 1 > kMaxTrailerOffset)
        throw IEInstall("Cannot create the self-extracting exe %s because the loading program and its archives "
                        "together take %s bytes, more than the 2 GiB its offsets can reach",
                        {setupExe, IntToStr(total)});
    // The new executable is built under a temporary name while the current setup.exe is read as
    // its first part. Commit then replaces setup.exe.
    TWholeFile exe(setupExe);
    TStream& out = exe.Stream();
    {
        TFileStream loader(setupExe, fmOpenRead | fmShareDenyWrite);
        if (CopyBytes(loader, out, -1) != loader.Size())
            throw IEInstall("Cannot create the self-extracting exe because %s could not be loaded onto %s",
                            {setupExe, setupExe});
    }
    TSelfExtractInfo info;
    auto append = [&](const std::string& path, int32_t& start, int32_t& end) {
        TFileStream in(path, fmOpenRead | fmShareDenyWrite);
        // Start is the position of the archive's first byte and End is the position of its last
        // byte, both counted inclusively. With the example above, Setup1Start is 100000 and
        // Setup1End is 149999.
        start = static_cast<int32_t>(out.Position());
        if (CopyBytes(in, out, -1) != in.Size())
            throw IEInstall("Cannot create the self-extracting exe because %s could not be loaded onto %s",
                            {path, setupExe});
        end = static_cast<int32_t>(out.Position() - 1);
    };
    append(setup1, info.Setup1Start, info.Setup1End);
    // Without files.1, the Files1 offsets keep the values TSelfExtractInfo starts with.
    if (hasFiles1) append(files1, info.Files1Start, info.Files1End);
    const auto trailer = EncodeTrailer(info);
    // The trailer is the last kTrailerSize bytes of the executable, which is where
    // ReadSelfExtractInfo looks for it.
    if (out.Write(trailer.data(), kTrailerSize) != static_cast<int64_t>(kTrailerSize) || !exe.Commit())
        throw IEInstall("Cannot create the self-extracting exe because %s could not be loaded onto %s",
                        {setup1, setupExe});
}

TSelfExtractInfo TCustomInstall::ReadSelfExtractInfo(const std::string& exeName) {
    uint8_t trailer[kTrailerSize];
    // A file that cannot be opened, one shorter than the trailer, a short read and any exception
    // from DecodeTrailer all end in the same IEInstall below.
    try {
        TFileStream exe(exeName, fmOpenRead | fmShareDenyNone);
        const int64_t size = exe.Size();
        if (size >= static_cast<int64_t>(kTrailerSize)) {
            exe.SetPosition(size - static_cast<int64_t>(kTrailerSize));
            if (exe.Read(trailer, kTrailerSize) == static_cast<int64_t>(kTrailerSize)) return DecodeTrailer(trailer);
        }
    } catch (const Exception&) {
    }
    throw IEInstall("Could not read the extraction info from the archive file %s when trying to find the correct "
                    "offset into the self extracting file",
                    {exeName});
}

}  // namespace kv
