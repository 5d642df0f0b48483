// The parameter objects that travel with reports up and down the install tree, and the
// event types of the file containers and install files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/TFileHeaders.h"
#include "net/TNetInstallLocation.h"
#include "runtime/Classes.h"

namespace kv {

class TCustomInstallFile;

using TInstallFileStatusEvent = TEvent<TCustomInstallFile*, int32_t, int32_t>;
using TInstallFileNewDiskEvent = TEvent<TCustomInstallFile*, int32_t, std::string&>;
using TInstallFileNotifyEvent = TEvent<TCustomInstallFile*>;

// Progress of one file. The byte counts are 64-bit: a product may exceed 2 GiB.
class TFileStatusParameter : public TObject {
    KV_CLASS(TFileStatusParameter, TObject)
public:
    int64_t BytesDone = 0;        // of the current file
    int32_t FilePercentDone = 0;
    std::string FileName;         // the install file's FileName
    TlzhFileStats FileStats;      // the engine's record; all zero when not from the engine
    int64_t TotalBytesDone = 0;   // of the whole operation, as the receiving container sees it
    int32_t TotalPercentDone = 0;
};

class TDownloadStatusParameter : public TObject {
    KV_CLASS(TDownloadStatusParameter, TObject)
public:
    int32_t Bytes = 0;       // received in the last block
    std::string FileName;    // the remote file
    int32_t FileSize = 0;    // as the server announced it
    int32_t TotalBytes = 0;  // received so far
    int32_t PercentDone = 0;
};

class TDiskParameter : public TObject {
    KV_CLASS(TDiskParameter, TObject)
public:
    int32_t NewDisk = 0;
    std::string Path;  // folder in which the disk's archive file is looked for
};

// The two-element list some reports carry: the install file, then a parameter object.
class TParameterList : public TObject {
    KV_CLASS(TParameterList, TObject)
public:
    TParameterList() = default;
    TParameterList(TObject* first, TObject* second) : Items{first, second} {}
    int Count() const { return static_cast<int>(Items.size()); }
    std::vector<TObject*> Items;
};

// Part over whole times 100, rounded to the nearest integer with halves to the even
// neighbour; 0 when it cannot be formed.
int32_t PercentOf(int64_t part, int64_t whole);

}  // namespace kv
