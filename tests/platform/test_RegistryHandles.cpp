// Open key handles: what they remember (the key's place, for the change watcher), what
// they answer once their key is gone, the reader that holds one, and the store after fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <utility>

#include "platform/Machine.h"
#include "platform/Registry.h"
#include "platform/Sqlite.h"
#include "tests/platform/RegistryKeys.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::CreateKey;
using kv::test::MachineTest;
using kv::test::TempMachine;

namespace {

HKEY Open(HKEY from, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = 0;
    EXPECT_EQ(RegOpenKeyExA(from, path, 0, sam, &k), ERROR_SUCCESS) << path;
    return k;
}

LONG SetString(HKEY k, const char* name, const std::string& v) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>(v.size() + 1));
}

LONG Query(HKEY k, const char* name) {
    DWORD type = 0, size = 0;
    return RegQueryValueExA(k, name, nullptr, &type, nullptr, &size);
}

// Runs Body in a forked child (another program on the same machine) and waits for it.
void InAnotherProcess(const std::function<bool()>& body) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The reader answers each of Names as RegGetValue does below HKEY_LOCAL_MACHINE\Sub.
void ExpectAnswersAsGetValue(TRegKeyReader& reader, const char* sub, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        SCOPED_TRACE(name);
        DWORD plainType = 0, type = 0;
        std::string plain, data;
        const LONG plainRc = RegGetValue(HKEY_LOCAL_MACHINE, sub, name, plainType, plain);
        EXPECT_EQ(reader.Get(name, type, data), plainRc);
        if (plainRc) continue;
        EXPECT_EQ(type, plainType);
        EXPECT_EQ(data, plain);
    }
}

struct TSeen {
    TRegChange Change;
    HKEY Root;
    std::string Key, Value;
    bool operator==(const TSeen&) const = default;
};

class TWatch {
public:
    TWatch() {
        SetRegistryChangeHook([this](TRegChange c, HKEY root, const std::string& key, const std::string& value) {
            Seen.push_back({c, root, key, value});
        });
    }
    ~TWatch() { SetRegistryChangeHook(nullptr); }
    std::vector<TSeen> Take() { return std::exchange(Seen, {}); }
    std::vector<TSeen> Seen;
};

}  // namespace

// A handle whose key was deleted stays dead, as on Windows, even when a key made later
// would have taken the deleted key's number (the newest key's number is the largest).
TEST_F(MachineTest, AHandleOfADeletedKeyNeverReachesANewKey) {
    HKEY a = CreateKey(HKEY_LOCAL_MACHINE, "Software\\A");
    HKEY opened = Open(HKEY_LOCAL_MACHINE, "Software\\A");
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\A"), ERROR_SUCCESS);
    HKEY b = CreateKey(HKEY_LOCAL_MACHINE, "Software\\B");
    UseMachine(M.Dir);  // the store opened afresh remembers the numbers given
    HKEY again = CreateKey(HKEY_LOCAL_MACHINE, "Software\\A");
    HKEY c = CreateKey(HKEY_LOCAL_MACHINE, "Software\\C");
    HKEY root = 0;
    std::string path;
    for (HKEY h : {a, opened}) {
        EXPECT_EQ(SetString(h, "v", "x"), ERROR_KEY_DELETED);
        EXPECT_EQ(Query(h, "v"), ERROR_KEY_DELETED);
        EXPECT_FALSE(RegKeyPath(h, root, path));
    }
    for (HKEY h : {b, again, c}) EXPECT_EQ(Query(h, "v"), ERROR_FILE_NOT_FOUND);
    for (HKEY h : {a, opened, b, again, c}) RegCloseKey(h);
}

// What a call answers on a live key, on a deleted one and on a root: a deleted key comes
// before every other fault, as the key is checked first.
TEST_F(MachineTest, ADeletedKeyIsTheFirstFaultReported) {
    HKEY live = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Live");
    ASSERT_EQ(SetString(live, "v", "x"), ERROR_SUCCESS);
    HKEY dead = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Dead");
    ASSERT_EQ(SetString(dead, "v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(dead, "v"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Dead"), ERROR_SUCCESS);
    const std::string longName(kMaxValueNameLen + 1, 'n');
    const std::string big(kMaxValueSize + 1, 'b');
    struct TCall {
        const char* What;
        std::function<LONG(HKEY)> Call;
        LONG Live, Dead, Root;
    };
    DWORD type = 0;
    std::string data;
    const TCall calls[] = {
        {"set", [](HKEY k) { return SetString(k, "w", "y"); }, ERROR_SUCCESS, ERROR_KEY_DELETED, ERROR_SUCCESS},
        {"set again", [](HKEY k) { return SetString(k, "w", "z"); }, ERROR_SUCCESS, ERROR_KEY_DELETED, ERROR_SUCCESS},
        {"long name", [&](HKEY k) { return SetString(k, longName.c_str(), "y"); }, ERROR_INVALID_PARAMETER,
         ERROR_KEY_DELETED, ERROR_INVALID_PARAMETER},
        {"big data",
         [&](HKEY k) { return RegSetValueExA(k, "w", 0, REG_BINARY, reinterpret_cast<const BYTE*>(big.data()),
                                             static_cast<DWORD>(big.size())); },
         ERROR_INVALID_PARAMETER, ERROR_KEY_DELETED, ERROR_INVALID_PARAMETER},
        {"no data", [](HKEY k) { return RegSetValueExA(k, "w", 0, REG_BINARY, nullptr, 4); },
         ERROR_INVALID_PARAMETER, ERROR_KEY_DELETED, ERROR_INVALID_PARAMETER},
        {"query", [](HKEY k) { return Query(k, "w"); }, ERROR_SUCCESS, ERROR_KEY_DELETED, ERROR_SUCCESS},
        {"query missing", [](HKEY k) { return Query(k, "missing"); }, ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED,
         ERROR_FILE_NOT_FOUND},
        {"get", [&](HKEY k) { return RegGetValue(k, nullptr, "w", type, data); }, ERROR_SUCCESS, ERROR_KEY_DELETED,
         ERROR_SUCCESS},
        {"get missing", [&](HKEY k) { return RegGetValue(k, "", "missing", type, data); }, ERROR_FILE_NOT_FOUND,
         ERROR_KEY_DELETED, ERROR_FILE_NOT_FOUND},
        {"get below", [&](HKEY k) { return RegGetValue(k, "Sub", "w", type, data); }, ERROR_FILE_NOT_FOUND,
         ERROR_KEY_DELETED, ERROR_FILE_NOT_FOUND},
    };
    for (const TCall& c : calls) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(c.Call(live), c.Live);
        EXPECT_EQ(c.Call(dead), c.Dead);
        EXPECT_EQ(c.Call(HKEY_CURRENT_CONFIG), c.Root);
    }
    RegCloseKey(live);
    RegCloseKey(dead);
}

// The change watcher is told the key's path with the names as stored, however the handle
// was reached, and the value lands in the key that path names; nothing is told for a
// call that fails on its handle.
TEST_F(MachineTest, TheWatcherIsToldWhereEachHandleIs) {
    HKEY vendor = CreateKey(HKEY_CURRENT_USER, "Software\\Vendor");
    HKEY tool = CreateKey(vendor, "Tool\\Deep\\");
    HKEY upper = Open(HKEY_CURRENT_USER, "SOFTWARE\\VENDOR\\TOOL");
    HKEY relative = Open(upper, "deep");
    HKEY mixed = CreateKey(HKEY_CURRENT_USER, "software\\VENDOR\\New");
    HKEY gone = CreateKey(HKEY_CURRENT_USER, "Software\\Gone");
    HKEY elsewhere = CreateKey(HKEY_CURRENT_USER, "Software\\Elsewhere");
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Gone"), ERROR_SUCCESS);
    InAnotherProcess([] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Elsewhere") == ERROR_SUCCESS; });
    TWatch watch;
    struct TCase {
        HKEY Key;
        const char* Path;  // as the watcher is told it; nullptr: not told, the call fails
    };
    const TCase cases[] = {
        {vendor, "Software\\Vendor"},
        {tool, "Software\\Vendor\\Tool\\Deep"},
        {upper, "Software\\Vendor\\Tool"},
        {relative, "Software\\Vendor\\Tool\\Deep"},
        {mixed, "Software\\Vendor\\New"},
        {HKEY_CURRENT_USER, ""},
        {gone, nullptr},
        {elsewhere, nullptr},
        {0x4321, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path ? c.Path : "(fails)");
        const LONG rc = SetString(c.Key, "Name", c.Path ? c.Path : "");
        HKEY root = 0;
        std::string path;
        EXPECT_EQ(RegKeyPath(c.Key, root, path), c.Path != nullptr);
        if (!c.Path) {
            EXPECT_NE(rc, ERROR_SUCCESS);
            EXPECT_TRUE(watch.Take().empty());
            continue;
        }
        EXPECT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(root, HKEY_CURRENT_USER);
        EXPECT_EQ(path, c.Path);
        EXPECT_EQ(watch.Take(), (std::vector<TSeen>{{rcSetValue, HKEY_CURRENT_USER, c.Path, "Name"}}));
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(RegGetValue(HKEY_CURRENT_USER, c.Path, "Name", type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, std::string(c.Path) + '\0');
    }
    // Sub keys and deletions are told below the handle's path.
    HKEY made = CreateKey(mixed, "Sub");
    ASSERT_EQ(RegDeleteValueA(made, "x"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegDeleteKeyA(mixed, "SUB"), ERROR_SUCCESS);
    EXPECT_EQ(watch.Take(), (std::vector<TSeen>{{rcCreateKey, HKEY_CURRENT_USER, "Software\\Vendor\\New\\Sub", ""},
                                               {rcDeleteValue, HKEY_CURRENT_USER, "Software\\Vendor\\New\\Sub", "x"},
                                               {rcDeleteKey, HKEY_CURRENT_USER, "Software\\Vendor\\New\\SUB", ""}}));
    // A handle of another machine is no handle here.
    TempMachine other;
    EXPECT_EQ(SetString(vendor, "Name", "x"), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(watch.Take().empty());
    for (HKEY h : {vendor, tool, upper, relative, mixed, gone, elsewhere, made}) RegCloseKey(h);
}

// The reader answers as RegGetValue through everything that may happen to its key
// meanwhile, and keeps its handle while the key lives.
TEST_F(MachineTest, AKeyReaderAnswersAsGetValue) {
    const char* sub = "Software\\Vendor\\Tool";
    auto set = [&](const char* name, const std::string& v) {
        HKEY k = CreateKey(HKEY_LOCAL_MACHINE, sub);
        ASSERT_EQ(SetString(k, name, v), ERROR_SUCCESS);
        RegCloseKey(k);
    };
    auto dropKey = [&] {
        HKEY k = Open(HKEY_LOCAL_MACHINE, sub);
        for (const char* n : {"Path", "", "Count"}) RegDeleteValueA(k, n);
        RegCloseKey(k);
        return RegDeleteKeyA(HKEY_LOCAL_MACHINE, sub) == ERROR_SUCCESS;
    };
    TRegKeyReader reader(HKEY_LOCAL_MACHINE, sub);
    TempMachine other;  // a second machine to switch to
    UseMachine(M.Dir);
    HKEY held = 0;
    struct TStep {
        const char* What;
        std::function<void()> Do;
        bool KeepsHandle;  // the reader goes on with the handle it held
    };
    const TStep steps[] = {
        {"no key yet", [] {}, true},
        {"key made", [&] { set("Path", "C:\\One"); }, false},
        {"value changed", [&] { set("Path", "C:\\Two"); }, true},
        {"values added", [&] {
             set("", "default");
             HKEY k = Open(HKEY_LOCAL_MACHINE, sub);
             const DWORD one = 1;
             RegSetValueExA(k, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
             RegCloseKey(k);
         }, true},
        {"value deleted", [&] {
             HKEY k = Open(HKEY_LOCAL_MACHINE, sub);
             RegDeleteValueA(k, "Path");
             RegCloseKey(k);
         }, true},
        {"key deleted", [&] { ASSERT_TRUE(dropKey()); }, false},
        {"key made again", [&] { set("Path", "C:\\Three"); }, false},
        {"another program makes it anew", [&] {
             InAnotherProcess([&] {
                 if (!dropKey()) return false;
                 HKEY k = 0;
                 return RegCreateKeyExA(HKEY_LOCAL_MACHINE, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
                            ERROR_SUCCESS &&
                        SetString(k, "Path", "C:\\Four") == ERROR_SUCCESS;
             });
         }, false},
        {"another program changes a value", [&] {
             InAnotherProcess([&] {
                 HKEY k = 0;
                 return RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS &&
                        SetString(k, "Path", "C:\\Five") == ERROR_SUCCESS;
             });
         }, true},
        {"its handle closed by someone", [&] { RegCloseKey(reader.Held()); }, false},
        {"another machine", [&] { UseMachine(other.Dir); }, false},
        {"another machine with the key", [&] { set("Path", "D:\\Other"); }, false},
        {"this machine again", [&] { UseMachine(M.Dir); }, false},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        step.Do();
        ExpectAnswersAsGetValue(reader, sub, {"Path", "", "Count", "Missing"});
        if (step.KeepsHandle) EXPECT_EQ(reader.Held(), held);
        else EXPECT_NE(reader.Held(), held);
        held = reader.Held();
    }
    // A forked program goes on with the reader it inherited.
    InAnotherProcess([&] {
        set("Path", "C:\\Child");
        DWORD type = 0;
        std::string data;
        return reader.Get("Path", type, data) == ERROR_SUCCESS && data == std::string("C:\\Child") + '\0' &&
               reader.Held() == held;
    });
}

// Inside a batch the reader gives its last answer again while the store is as it was:
// every change this program makes, a commit, and another program's write (possible only
// once the batch has let the store go) must show at once, for the value asked last too.
TEST_F(MachineTest, AKeyReaderInABatchAnswersAsGetValueAfterEveryChange) {
    const char* sub = "Software\\Vendor\\Tool";
    auto withKey = [&](const std::function<void(HKEY)>& body) {
        HKEY k = CreateKey(HKEY_LOCAL_MACHINE, sub);
        body(k);
        RegCloseKey(k);
    };
    auto set = [&](const char* name, const std::string& v) { withKey([&](HKEY k) { SetString(k, name, v); }); };
    // Opens the batch's transaction (again), so that the store has a mark.
    auto tick = [] {
        HKEY k = CreateKey(HKEY_LOCAL_MACHINE, "Software\\Tick");
        SetString(k, "n", "1");
        RegCloseKey(k);
    };
    TRegKeyReader reader(HKEY_LOCAL_MACHINE, sub);
    TRegistryBatch batch(1 << 20, std::chrono::hours(24));
    tick();
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"no key yet", [] {}},
        {"key made", [&] { set("Path", "C:\\One"); }},
        {"value changed", [&] { set("Path", "C:\\Two"); }},
        {"same value written again", [&] { set("Path", "C:\\Two"); }},
        {"type changed", [&] {
             withKey([](HKEY k) {
                 const DWORD one = 1;
                 RegSetValueExA(k, "Path", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
             });
         }},
        {"default value set", [&] { set("", "default"); }},
        {"value deleted", [&] { withKey([](HKEY k) { RegDeleteValueA(k, "Path"); }); }},
        {"value made again", [&] { set("Path", "C:\\Three"); }},
        {"key deleted", [&] {
             withKey([](HKEY k) { RegDeleteValueA(k, "Path"), RegDeleteValueA(k, ""); });
             RegDeleteKeyA(HKEY_LOCAL_MACHINE, sub);
         }},
        {"key made again", [&] { set("Path", "C:\\Four"); }},
        {"imported", [&] {
             RegImport("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Tool]\r\n\"Path\"=\"C:\\\\Five\"\r\n");
         }},
        {"committed", [&] { batch.Commit(); }},
        {"another program writes while the batch lets go", [&] {
             TRegistryBatch::TPause pause;
             InAnotherProcess([&] {
                 HKEY k = 0;
                 return RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS &&
                        SetString(k, "Path", "C:\\Six") == ERROR_SUCCESS;
             });
         }},
        {"its handle closed by someone", [&] { RegCloseKey(reader.Held()); }},
    };
    for (const auto& [what, change] : steps) {
        SCOPED_TRACE(what);
        change();
        TRegStoreMark mark;
        if (!RegStoreMark(mark)) tick();  // a commit left no transaction open
        // Path first: the reader holds it from the step before; last, to hold it for the next.
        ExpectAnswersAsGetValue(reader, sub, {"Path", "", "Missing", "Path", "Path"});
    }
}

// A forked child opens the stores afresh instead of using its parent's connections, and
// the parent goes on with its own.
TEST_F(MachineTest, AForkedChildOpensItsOwnStores) {
    const uint64_t registry = Machine().RegistryDb().Serial(), state = Machine().State().Serial();
    InAnotherProcess([&] {
        if (Machine().RegistryDb().Serial() == registry || Machine().State().Serial() == state) return false;
        const uint64_t mine = Machine().RegistryDb().Serial();
        HKEY k = 0;
        return Machine().RegistryDb().Serial() == mine &&
               RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                               nullptr) == ERROR_SUCCESS;
    });
    EXPECT_EQ(Machine().RegistryDb().Serial(), registry);
    EXPECT_EQ(Machine().State().Serial(), state);
    HKEY k = Open(HKEY_LOCAL_MACHINE, "Software\\Child", KEY_READ);
    RegCloseKey(k);
}
