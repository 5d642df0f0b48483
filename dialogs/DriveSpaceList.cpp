/*
 * Builds the per-drive byte table of the component page and shows it. CollectDriveSpace walks the
 * group tree through AddDrives, adding each selected group's file bytes to its destination drive's
 * row and reading a drive's free space only when its row is first made. TDriveSpaceListView::Fill
 * turns the rows into list items, and AddDriveSpaceImages draws the two 16 x 16 pictures those
 * items refer to by index.
 */
#include "dialogs/DriveSpaceList.h"

#include "objects/TFileContainer.h"
#include "platform/Files.h"
#include "routines/exceptions_Kelvane.h"

namespace kv {

// "%.0n" gives no decimals and groups thousands, so 1234567 reads 1,234,567 where the separator is
// a comma.
std::string FormatBytes(int64_t bytes) {
    return Format("%.0n", {static_cast<double>(bytes)}) + " " + TranslateText("Bytes");
}

namespace {

// More letters than a drive table holds is not expected of a real machine; the later
// ones are not listed.
constexpr size_t kMaxDrives = 25;

void AddDrives(TFileContainer& group, std::vector<TDriveSpace>& drives) {
    const std::string dest = AnsiUpperCase(group.GetDestDir());
    const bool selected = group.IsSelected();
    // Upper-casing makes c: and C: share one row. A destination starting with a backslash adds no
    // row, though its sub-groups are still visited when it is selected.
    if (!dest.empty() && dest[0] != '\\') {
        const char letter = dest[0];
        // An unselected group still gets its drive row, adding 0 bytes.
        const int64_t size = selected ? group.GetFilesSize(false) : 0;
        auto it = std::find_if(drives.begin(), drives.end(), [&](const TDriveSpace& d) { return d.Letter == letter; });
        if (it != drives.end()) {
            it->Required += size;
        } else if (drives.size() < kMaxDrives) {
            TDriveSpace d;
            d.Letter = letter;
            d.Required = size;
            // Drive numbers start at 1 for A, so C asks for drive 3. A first character outside
            // A..Z gets -1 without asking the system.
            d.Available = letter >= 'A' && letter <= 'Z' ? DiskFree(static_cast<BYTE>(letter - 'A' + 1)) : -1;
            drives.push_back(d);
        }
    }
    if (!selected) return;
    for (int i = 0; i < group.FileContainerCount(); ++i) AddDrives(*group.FileContainers(i), drives);
}

// Each character of the 16 strings is one pixel: '#' is drawn in Ink, '+' in Shade, anything else
// white.
void AddPicture(TImageList& images, const char* const rows[16], TColor ink, TColor shade) {
    TBitmap b;
    b.SetSize(16, 16);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            b.SetPixel(x, y, rows[y][x] == '#' ? ink : rows[y][x] == '+' ? shade : clWhite);
    images.Add(b);
}

}  // namespace

std::vector<TDriveSpace> CollectDriveSpace(TFileContainer& container) {
    std::vector<TDriveSpace> drives;
    AddDrives(container, drives);
    return drives;
}

KV_REGISTER_CLASS(TDriveSpaceListView, TListView) {}

TDriveSpaceListView::TDriveSpaceListView(TComponent* owner) : TListView(owner) {}

void TDriveSpaceListView::Fill(const std::vector<TDriveSpace>& drives) {
    Clear();
    for (const TDriveSpace& d : drives) {
        TListItem* item = Add();
        item->Caption = std::string(1, d.Letter);
        item->SubItems = {FormatBytes(d.Required), FormatBytes(d.Available)};
        item->ImageIndex = 0;
        // State index -1 shows no state image, and 1 shows the cross. Equal figures show the
        // cross, as with 500 bytes required and 500 free, and a missing drive's -1 shows it for
        // any required count of 0 or more.
        item->StateIndex = d.Required < d.Available ? -1 : 1;
    }
}

void AddDriveSpaceImages(TImageList& images) {
    static const char* const drive[16] = {
        "                ", "                ", "                ", "                ",
        "                ", " ############## ", " #++++++++++++# ", " #++++++++++++# ",
        " #++++++++++++# ", " #+++++++++##+# ", " #++++++++++++# ", " ############## ",
        "                ", "                ", "                ", "                "};
    static const char* const cross[16] = {
        "                ", " ##          ## ", " ###        ### ", "  ###      ###  ",
        "   ###    ###   ", "    ###  ###    ", "     ######     ", "      ####      ",
        "      ####      ", "     ######     ", "    ###  ###    ", "   ###    ###   ",
        "  ###      ###  ", " ###        ### ", " ##          ## ", "                "};
    images.SetWidth(16);
    images.SetHeight(16);
    AddPicture(images, drive, clBlack, clSilver);
    AddPicture(images, cross, clRed, clRed);
}

}  // namespace kv
