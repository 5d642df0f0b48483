// The build pass of a file container (every file into its archive) and the plain copy.
#include "objects/TCustomInstallFile.h"
#include "objects/TFileContainer.h"
#include "paths/TPathSpecifier.h"
#include "platform/Files.h"
#include "routines/routines_Strings.h"

namespace kv {

namespace {

// The folder of Path without a trailing backslash.
std::string FolderOf(const std::string& path) {
    std::string folder;
    RemoveBackslash(ExtractFilePath(path), folder);
    return folder;
}

// Folder and a relative path joined with exactly one backslash between them.
std::string JoinPath(const std::string& folder, const std::string& rest) {
    std::string head, tail = rest;
    RemoveBackslash(folder, head);
    while (!tail.empty() && tail.front() == '\\') tail.erase(0, 1);
    return head.empty() ? tail : head + "\\" + tail;
}

// What a helper's archive settings were before the build moved them.
struct TSavedArchive {
    TlzhCommand AddToArchive;
    std::string ArchiveFile;
    TCustomPathSpecifier* ArchiveFileType;
    bool Include;
};

}  // namespace

void TFileContainer::PlaceForBuild(TFileRelated* helper, TCompressOptions options, const std::string& buildDir) {
    auto* file = dynamic_cast<TCustomInstallFile*>(helper);
    // Only install files can be net files. coForceNetFilesLocal outweighs both the file's own Net
    // flag and coForceFilesNet.
    const bool netFile = file && !InOptions(options, coForceNetFilesLocal) &&
                         (file->Net() || InOptions(options, coForceFilesNet));
    // Example: build dir "C:\Out", net dir "srv\FTP Root directory" and name "Readme" give
    // "C:\Out\srv\FTP Root directory\Readme.1". GetNetArchiveDir throws when no net location is
    // found.
    auto ownNetArchive = [&] { return buildDir + "\\" + file->GetNetArchiveDir() + "\\" + file->Name() + ".1"; };
    // A file with a net location of its own gets an archive to itself, written fresh.
    if (netFile && file->NetLocation()) {
        file->AddToArchive = lzcOverwrite;
        file->SetArchiveFileType(nullptr);
        file->SetArchiveFile(ownNetArchive());
        file->CompressInfo.NetArchive = true;
    } else if (netFile) {
        // Files without a location of their own are appended to the container's shared
        // LocalArchive.
        file->AddToArchive = lzcOnlyAdd;
        file->SetArchiveFileType(nullptr);
        const TOverwriteType mode = file->OverwriteMode;
        // The installer decides on the archived version or date before downloading anything.
        if (mode == owVersion || mode == owDate || mode == owVersionDate) file->SetArchiveFile(ownNetArchive());
        else file->SetArchiveFile(LocalArchive);
        file->CompressInfo.NetArchive = true;
    } else if (IsSpecifierOf(helper->ArchiveFileType(), "TpsContainerArchiveFile")) {
        // A helper in the container's archive stays there, but it adds to that archive instead of
        // overwriting what earlier helpers wrote.
        helper->AddToArchive = lzcOnlyAdd;
    } else if (IsSpecifierOf(helper->ArchiveFileType(), "TpsInstallSource")) {
        IInstallDriver* driver = CurrentInstallDriver();
        // Without a driver, this container's own archive stands in for the main archive. The
        // helper's ArchiveFile becomes a path relative to that archive's folder.
        const std::string mainArchive = driver ? driver->DriverContainer()->GetArchivePath() : GetArchivePath();
        const std::string archive = JoinPath(FolderOf(mainArchive), helper->ArchiveFile());
        helper->AddToArchive = lzcOverwrite;
        helper->SetArchiveFileType(nullptr);
        helper->SetArchiveFile(archive);
    } else if (InOptions(options, coRelocateArchives)) {
        std::string withoutDrive = helper->GetArchivePath();
        // Only the text after the drive colon is kept, so the archive is rebuilt under the build
        // folder.
        TextAfterColon(helper->GetArchivePath(), withoutDrive);
        helper->AddToArchive = lzcOverwrite;
        helper->SetArchiveFileType(nullptr);
        helper->SetArchiveFile(JoinPath(buildDir, withoutDrive));
    }
}

// Ends a build or a copy however it ends: the state goes back to none and the helpers
// hear that the operation is done. A failing end report must not replace the failure
// that ended the operation.
TFileContainer::TBulkOperationEnd::~TBulkOperationEnd() {
    // The state is reset before the notification, so helpers that are told the operation is done
    // already see ifsNone.
    C.FState = ifsNone;
    try {
        C.NotifyHelpers(&C, ncOperationDone, nullptr);
    } catch (...) {
    }
}

void TFileContainer::Compress(TCompressOptions options) {
    // One option keeps every file local while the other makes every file net, so they cannot both
    // apply.
    if (InOptions(options, coForceNetFilesLocal) && InOptions(options, coForceFilesNet))
        throw IEFileContainer("Cannot pass both coForceNetFilesLocal and coForceFilesNet to Compress");
    FState = ifsCompress;
    // The guard is made after the state is set and before the early return, so an excluded
    // container is still reset and its helpers are still notified.
    TBulkOperationEnd end{*this};
    OnBeforeProcess(this);
    if (!Include) return;
    if (Container()) Container()->DoInformationEventControl(this, icContainerStart, this);
    ReadFileInfo();
    // With coIncludeExcluded the total counts unselected files as well, which matches the Include
    // that is forced on at the top of the loop.
    TotalSize = GetTotalSize(InOptions(options, coIncludeExcluded));
    BytesDone = 0;
    const std::string archive = GetArchivePath();
    const std::string buildDir = FolderOf(archive);
    try {
        // The shared net archive is only needed for net files. When no location is found, the
        // error is tolerated only under coForceNetFilesLocal, because then no file is a net file.
        // LocalArchive then keeps its old value.
        LocalArchive = buildDir + "\\" + GetNetArchiveDir() + "\\" + Name() + ".1";
    } catch (const IEFileRel_NoNetLocation&) {
        if (!InOptions(options, coForceNetFilesLocal)) throw;
    }
    auto deleteArchive = [&](const std::string& path) {
        if (FileExists(path) && !DeleteFileA(path.c_str()))
            throw IEFileContainer("%s cannot delete the archive file %s", {Name(), path});
    };
    // An overwriting container starts from an empty .1 archive. A file that cannot be deleted
    // stops the build.
    if (AddToArchive == lzcOverwrite) deleteArchive(ChangeFileExt(archive, ".1"));
    // The shared net archive is deleted because the net files that have no location of their own
    // only add to it.
    if ((HasNetFiles() || (InOptions(options, coForceFilesNet) && FileCount() > 0)) && !LocalArchive.empty())
        deleteArchive(LocalArchive);
    for (int i = 0; i < HelperCount(); ++i) {
        auto* helper = dynamic_cast<TFileRelated*>(Helpers(i));
        if (!helper) continue;
        // The helper's settings are put back on success and on failure, so the build never leaves
        // the design's archive layout changed.
        const TSavedArchive saved{helper->AddToArchive, helper->ArchiveFile(), helper->ArchiveFileType(), helper->Include};
        auto restore = [&] {
            helper->AddToArchive = saved.AddToArchive;
            helper->Include = saved.Include;
            helper->SetArchiveFileType(saved.ArchiveFileType);
            helper->SetArchiveFile(saved.ArchiveFile);
        };
        try {
            if (!helper->Include && InOptions(options, coIncludeExcluded)) helper->Include = true;
            PlaceForBuild(helper, options, buildDir);
            // A sub-container places and compresses its own helpers with the same options.
            if (auto* sub = dynamic_cast<TFileContainer*>(helper)) sub->Compress(options);
            else if (auto* file = dynamic_cast<TCustomInstallFile*>(helper)) file->CompressFile();
        } catch (...) {
            restore();
            throw;
        }
        restore();
    }
    // The after events run only when every helper succeeded. On an exception only the guard's
    // reset and notification happen.
    OnAfterProcess(this);
    if (Container()) Container()->DoInformationEventControl(this, icContainerDone, this);
}

void TFileContainer::CopyFiles() {
    FState = ifsCopying;
    TBulkOperationEnd end{*this};
    OnBeforeProcess(this);
    if (!Include) return;
    if (Container()) Container()->DoInformationEventControl(this, icContainerStart, this);
    ReadFileInfo();
    TotalSize = GetTotalSize(false);
    BytesDone = 0;
    // Every file of this container is copied before any sub-container starts on its own files.
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* file = dynamic_cast<TCustomInstallFile*>(Helpers(i))) file->CopyFile();
    for (int i = 0; i < HelperCount(); ++i)
        if (auto* sub = dynamic_cast<TFileContainer*>(Helpers(i))) sub->CopyFiles();
    OnAfterProcess(this);
    if (Container()) Container()->DoInformationEventControl(this, icContainerDone, this);
}

}  // namespace kv
