// File times: FILETIME, the machine's local time (UTC) and DOS stamps.
#include <chrono>
#include <ctime>

#include "platform/FilesInternal.h"

namespace kv {

namespace {
constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970
}  // namespace

FILETIME ToFileTime(const struct timespec& ts) {
    // Seconds are moved to the 1601 epoch and scaled to 100 ns units, and the nanoseconds are
    // divided by 100. For example, tv_sec 0 gives 116444736000000000.
    uint64_t v = static_cast<uint64_t>(ts.tv_sec + kEpochDiff) * 10000000ULL + ts.tv_nsec / 100;
    return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

struct timespec FromFileTime(const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(v / 10000000ULL) - kEpochDiff;
    // Below 100 ns precision is lost, so the round trip keeps only multiples of 100 ns.
    ts.tv_nsec = static_cast<long>(v % 10000000ULL) * 100;
    return ts;
}

bool DosStamp(time_t secs, int32_t& stamp) {
    struct tm t;
    // The DOS year field holds 1980 plus 0 to 127, so tm_year must be between 80 and 207.
    if (!gmtime_r(&secs, &t) || t.tm_year < 80 || t.tm_year > 207) return false;
    // Year-1980 takes bits 9 to 15, the month bits 5 to 8 and the day bits 0 to 4. Seconds are
    // stored halved, so odd seconds round down. For example, 1980-01-01 00:00:00 gives the stamp
    // 0x00210000.
    uint32_t date = ((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday;
    uint32_t time = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2);
    stamp = static_cast<int32_t>((date << 16) | time);
    return true;
}

bool FromDosStamp(WORD date, WORD time, time_t& secs) {
    using namespace std::chrono;
    const year_month_day day{year{(date >> 9) + 1980}, month{static_cast<unsigned>((date >> 5) & 15)},
                             std::chrono::day{static_cast<unsigned>(date & 31)}};
    const int h = time >> 11, m = (time >> 5) & 63, s = (time & 31) * 2;
    if (!day.ok() || h > 23 || m > 59 || s > 59) return false;  // 31 February does not exist
    // Days since 1970 from sys_days, plus the time of day, read as UTC.
    secs = static_cast<time_t>(sys_days(day).time_since_epoch().count()) * 86400 + h * 3600 + m * 60 + s;
    return true;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    *localFileTime = *fileTime;
    return true;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
    *fileTime = *localFileTime;
    return true;
}

BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* fatDate, WORD* fatTime) {
    int32_t stamp;
    // Times outside 1980 to 2107 fail with ERROR_INVALID_PARAMETER.
    if (!DosStamp(FromFileTime(*fileTime).tv_sec, stamp)) return Fail(ERROR_INVALID_PARAMETER, false);
    *fatDate = static_cast<WORD>(static_cast<uint32_t>(stamp) >> 16);
    *fatTime = static_cast<WORD>(stamp);
    return true;
}

BOOL DosDateTimeToFileTime(WORD fatDate, WORD fatTime, FILETIME* fileTime) {
    time_t secs;
    if (!FromDosStamp(fatDate, fatTime, secs)) return Fail(ERROR_INVALID_PARAMETER, false);
    *fileTime = ToFileTime({secs, 0});
    return true;
}

FILETIME DateTimeToFileTime(TDateTime d) {
    // 864000000000 is the number of 100 ns units in a day, and adding 109205 days moves day zero
    // to the FILETIME epoch. For example, d = 0 gives 94353120000000000.
    auto v = static_cast<uint64_t>(Round((d + 109205.0) * 864000000000.0));
    return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

TDateTime FileTimeToDateTime(const FILETIME& ft) {
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The exact inverse, without rounding.
    return static_cast<double>(v) / 864000000000.0 - 109205.0;
}

}  // namespace kv
