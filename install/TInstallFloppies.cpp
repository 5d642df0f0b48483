// The transfer of a self-extracting installation onto floppy disks in drive A: the
// loading program and setup.1 go onto the first disk, then files.1 as a disk set that
// continues on as many disks as it needs.
#include "install/TInstall.h"
#include "platform/FileStream.h"

namespace kv {

namespace {

constexpr const char* kFloppyDrive = "a:";
constexpr int64_t kBlock = 8192;

}  // namespace

// Shows an hourglass while the copy runs and always restores the previous cursor. Any failure,
// including the user cancelling at a disk prompt, ends up as a message box and the failed exit
// code, and the application is told to terminate in every case.
void TCustomInstall::TransferToFloppies() {
    const TCursor saved = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
    // Lets the cursor change show before the long copy starts.
    Application->ProcessMessages();
    try {
        // The layout offsets come from the running self-extracting archive, so a transfer is
        // possible only when started with that switch.
        if (!HasSwitch(swSelfExtract))
            throw IEInstall("Sorry... You can only transfer this installation to floppies through the self-extracting "
                            "file. Usage example: setup.exe *TODISK");
        CopyToFloppies(ReadSelfExtractInfo(GetArchivePath()));
        // This exit code is set only after CopyToFloppies returned without throwing.
        Application->ExitCode = kExitInstalled;
    } catch (const Exception& e) {
        Application->ExitCode = kExitFailed;
        Application->MessageBox(e.Message(), Application->Title, MB_OK);
    }
    Screen->SetCursor(saved);
    Application->ProcessMessages();
    Application->Terminate();
}

void TCustomInstall::CopyToFloppies(const TSelfExtractInfo& info) {
    const std::string exeName = GetArchivePath();
    // The target is the root of the floppy drive, for example "a:\setup.exe".
    const std::string drive = std::string(kFloppyDrive) + "\\";
    ShowStatusMessage("Transferring this installation to floppies. Please wait...");
    try {
        // The open executable is shared across both blocks so that setup.1 is read from where the
        // loader copy stopped.
        TFileStream exe(exeName, fmOpenRead | fmShareDenyWrite);
        {
            // Bytes 0 up to, but not including, Setup1Start of the executable become the loader
            // program on the disk.
            TFileStream loader(drive + "setup.exe", fmCreate);
            uint8_t buffer[kBlock];
            int64_t copied = 0;
            while (copied < info.Setup1Start) {
                const int64_t n = std::min<int64_t>(kBlock, info.Setup1Start - copied);
                const int64_t got = exe.Read(buffer, n);
                // A short or failed write, which usually means a full disk, ends the loop early,
                // and the check below turns that into an error.
                if (got <= 0 || loader.Write(buffer, got) < got) break;
                copied += got;
            }
            if (copied < info.Setup1Start)
                throw IEInstall("Cannot create setup.exe on the A drive. Probably not enough room");
        }
        {
            TFileStream setup1(drive + "setup.1", fmCreate);
            // The read position is set explicitly rather than relying on where the loader loop
            // stopped.
            exe.SetPosition(info.Setup1Start);
            uint8_t buffer[kBlock];
            // Setup1End is inclusive. For example, Setup1Start 100 and Setup1End 199 give 100
            // bytes, copied in blocks of at most 8192.
            for (int64_t pos = info.Setup1Start; pos <= info.Setup1End;) {
                const int64_t n = std::min<int64_t>(kBlock, int64_t{info.Setup1End} - pos + 1);
                const int64_t got = exe.Read(buffer, n);
                if (got < n || setup1.Write(buffer, n) < n)
                    throw IEInstall("Cannot create setup.1 on the A drive. Probably not enough room");
                pos += n;
                // Keeps the window responsive between blocks.
                Application->ProcessMessages();
            }
        }
    } catch (...) {
        // The status message is cleared on both the error path and the normal path; the rethrow
        // lets TransferToFloppies report the error.
        ClearStatusMessage();
        throw;
    }
    ClearStatusMessage();

    TKvlnCompress& engine = SharedArchiveEngine();
    // The destructor clears both handlers on every exit, including exceptions thrown out of
    // CopyToDisks, because the engine is shared and its handlers capture this object.
    struct TRemoveHandlers {
        TKvlnCompress& E;
        ~TRemoveHandlers() {
            E.OnNewDisk.Clear();
            E.OnStatus.Clear();
        }
    } remove{engine};
    // Called when the disk set needs another disk. Throwing on Cancel aborts CopyToDisks, and the
    // error reaches TransferToFloppies.
    engine.OnNewDisk = TlzhNewDiskEvent([](TKvlnCompress*, int32_t disk, std::string&) {
        const TCursor previous = Screen->Cursor();
        // The hourglass is swapped for the normal cursor only while the prompt is shown.
        Screen->SetCursor(crDefault);
        const int answer =
            Application->MessageBox(Format("Please insert disk %d", {disk}), Application->Title, MB_OKCANCEL | MB_ICONQUESTION);
        Screen->SetCursor(previous);
        if (answer == IDCANCEL) throw IEInstall("Aborted by user");
    });
    engine.OnStatus = TlzhFileStatsEvent([this](TKvlnCompress* sender, const TlzhFileStats& stats) {
        Application->ProcessMessages();
        OnTransferStatus(sender, stats);
    });
    // The offset is set while no file is named, and then the executable is named, so files.1 is
    // read starting at Files1Start inside it.
    engine.SetCompressedFile("");
    engine.SetOffset(info.Files1Start);
    engine.SetCompressedFile(exeName);
    // Writes files.1 to the drive as a set that spans as many disks as the data needs.
    engine.CopyToDisks(drive, "files.1");
}

}  // namespace kv
