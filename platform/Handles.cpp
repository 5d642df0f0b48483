// The process's table of Windows handles.
#include <map>
#include <mutex>

#include "platform/FilesInternal.h"

namespace kv {

namespace {
std::mutex gHandleLock;
std::map<uintptr_t, std::unique_ptr<THandleObject>> gHandles;
// Handles start at 0x100 and step by 4, so each one is a multiple of 4, and a closed handle's
// value is not given out again while the counter runs.
uintptr_t gNextHandle = 0x100;
}  // namespace

HANDLE AddHandle(std::unique_ptr<THandleObject> obj) {
    std::lock_guard<std::mutex> lock(gHandleLock);
    uintptr_t h = gNextHandle;
    gNextHandle += 4;
    gHandles[h] = std::move(obj);
    return reinterpret_cast<HANDLE>(h);
}

// The pointer is used after the lock is released, so it stays valid only until the handle is taken
// out by TakeHandle or CloseHandle.
THandleObject* FindHandle(HANDLE h) {
    std::lock_guard<std::mutex> lock(gHandleLock);
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
    return it == gHandles.end() ? nullptr : it->second.get();
}

std::unique_ptr<THandleObject> TakeHandle(HANDLE h) {
    std::lock_guard<std::mutex> lock(gHandleLock);
    auto it = gHandles.find(reinterpret_cast<uintptr_t>(h));
    if (it == gHandles.end()) return nullptr;
    auto obj = std::move(it->second);
    gHandles.erase(it);
    return obj;
}

std::mutex& HandleTableLock() { return gHandleLock; }

std::map<uintptr_t, std::unique_ptr<THandleObject>>& HandleTable() { return gHandles; }

// The entry leaves the table under the lock before Close runs outside it, so a second CloseHandle
// of the same value fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE object) {
    auto obj = TakeHandle(object);
    if (!obj) return Fail(ERROR_INVALID_HANDLE, false);
    obj->Close();
    return true;
}

void ForgetInheritedHandles() {
    std::lock_guard<std::mutex> lock(gHandleLock);
    gHandles.clear();  // closes the descriptors; the parent's records stay
}

}  // namespace kv
