// The drive list of the component page: each drive that a chosen destination touches,
// with the bytes the selected groups put there and the bytes free on it. Both are kept
// as 64-bit counts, so drives with more than 2 GiB free show their real figure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/ComCtrls.h"

namespace kv {

class TFileContainer;

// A byte count with thousands separators and no decimals, a space and "Bytes" in the
// target language.
std::string FormatBytes(int64_t bytes);

struct TDriveSpace {
    char Letter = 0;         // upper case
    int64_t Required = 0;    // bytes the selected groups put on the drive
    int64_t Available = -1;  // bytes free; -1 when the drive does not exist
};

// The drives of Container's destination and of its selected groups below, in order of
// first appearance. A group that is not selected still lists its drive (with nothing
// required) but its sub-groups are not looked at; a destination without a drive
// letter (one that begins with a backslash) lists nothing.
std::vector<TDriveSpace> CollectDriveSpace(TFileContainer& container);

// A row per drive: the letter with the drive picture (image 0), the required and the
// available bytes, and the red cross (state image 1) where the free space is not more
// than what is required.
class TDriveSpaceListView : public TListView {
    KV_CLASS(TDriveSpaceListView, TListView)
public:
    explicit TDriveSpaceListView(TComponent* owner);
    void Fill(const std::vector<TDriveSpace>& drives);
};

// The drive picture and the red cross, 16 x 16.
void AddDriveSpaceImages(TImageList& images);

}  // namespace kv
