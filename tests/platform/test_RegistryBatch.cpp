#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/Registry.h"
#include "platform/Sqlite.h"
#include "tests/platform/TempMachine.h"

using namespace kv;
using kv::test::MachineTest;

namespace {

constexpr const char* kKey = "\\Software\\Batch";

void WriteValues(int from, int to) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    for (int v = from; v < to; ++v) reg.WriteInteger("v" + std::to_string(v), v);
}

// How many of the values v0, v1, ... another process finds, counted from the front; -1
// when it finds a later one missing an earlier one (an inconsistent registry).
int SeenByAnotherProcess(const std::string& machineDir) {
    pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        // Straight from the store, as any other program reads it.
        std::set<std::string> names;
        {
            TSqlite db(machineDir + "/registry.db");
            TSqlite::Query q(db, "SELECT name FROM vals");
            while (q.Step()) names.insert(q.Blob(0));
        }
        int seen = 0;
        while (names.count("v" + std::to_string(seen))) ++seen;
        for (int v = seen; v < seen + 50; ++v)
            if (names.count("v" + std::to_string(v))) ::_exit(255);
        ::_exit(seen);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return -2;
    const int code = WEXITSTATUS(status);
    return code == 255 ? -1 : code;
}

// Commits by count only, however slow the machine.
constexpr std::chrono::hours kNoTimeLimit{24};

}  // namespace

TEST_F(MachineTest, RegistryBatchIsSeenInsideAndCommittedAtItsEnd) {
    {
        TRegistryBatch batch(1000, kNoTimeLimit);
        WriteValues(0, 10);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKeyReadOnly(kKey));
        EXPECT_EQ(reg.ReadInteger("v9"), 9);
        EXPECT_EQ(reg.GetValueNames().size(), 10u);
        EXPECT_EQ(SeenByAnotherProcess(M.Dir), 0);
    }
    EXPECT_EQ(SeenByAnotherProcess(M.Dir), 10);
}

// A batch commits every so many values, each commit whole: another process sees a
// prefix of the writes, never a gap.
TEST_F(MachineTest, RegistryBatchCommitsEveryNValues) {
    struct Case { int every, written, seenInside; };
    for (const Case& c : {Case{4, 10, 8}, Case{1, 3, 3}, Case{5, 5, 5}, Case{20, 19, 0}}) {
        SCOPED_TRACE(c.every);
        {
            TRegistry reg;
            reg.SetRootKey(HKEY_LOCAL_MACHINE);
            reg.DeleteKey(kKey);
        }
        {
            TRegistryBatch batch(c.every, kNoTimeLimit);
            WriteValues(0, c.written);
            EXPECT_EQ(SeenByAnotherProcess(M.Dir), c.seenInside);
        }
        EXPECT_EQ(SeenByAnotherProcess(M.Dir), c.written);
    }
}

// Leaving by an exception keeps what was written, as writes without a batch would have.
TEST_F(MachineTest, RegistryBatchLeftByAnExceptionKeepsItsWrites) {
    try {
        TRegistryBatch batch(1000, kNoTimeLimit);
        WriteValues(0, 6);
        throw std::runtime_error("cancelled");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(SeenByAnotherProcess(M.Dir), 6);
    // Nothing of the batch is left behind: writes after it are committed on their own.
    WriteValues(6, 8);
    EXPECT_EQ(SeenByAnotherProcess(M.Dir), 8);
}

// A pause commits the batch and lets other programs write; a flush does the same.
TEST_F(MachineTest, RegistryBatchPausesAndFlushes) {
    TRegistryBatch outer(1000, kNoTimeLimit);
    WriteValues(0, 2);
    {
        TRegistryBatch inner(1000, kNoTimeLimit);
        WriteValues(2, 4);
        {
            TRegistryBatch::TPause pause;
            EXPECT_EQ(SeenByAnotherProcess(M.Dir), 4);
            WriteValues(4, 5);  // on its own while paused
            EXPECT_EQ(SeenByAnotherProcess(M.Dir), 5);
        }
        WriteValues(5, 7);
        EXPECT_EQ(SeenByAnotherProcess(M.Dir), 5);
    }
    EXPECT_EQ(SeenByAnotherProcess(M.Dir), 5);  // the inner batch is part of the outer one
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(RegFlushKey(reg.CurrentKey()), ERROR_SUCCESS);
    EXPECT_EQ(SeenByAnotherProcess(M.Dir), 7);
    WriteValues(7, 8);
    EXPECT_EQ(SeenByAnotherProcess(M.Dir), 7);  // batching goes on after the flush
}

// A store mark stays the same only while the batch's transaction stays open and nothing
// is written: reads leave it, any write or commit of this process changes it.
TEST_F(MachineTest, StoreMarkChangesWithEveryWriteAndCommit) {
    TRegStoreMark mark, now;
    EXPECT_FALSE(RegStoreMark(mark));  // no batch: the store is free
    TRegistryBatch batch(1000, kNoTimeLimit);
    EXPECT_FALSE(RegStoreMark(mark));  // a batch opens its transaction at its first write
    WriteValues(0, 1);
    ASSERT_TRUE(RegStoreMark(mark));
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadInteger("v0"), 0);
    ASSERT_TRUE(RegStoreMark(now));
    EXPECT_EQ(now, mark);
    const std::vector<std::function<void()>> changes = {
        [] { WriteValues(1, 2); },
        [&] { reg.DeleteValue("v1"); },
        [&] { reg.CreateKey("Sub"); },
        [&] { reg.DeleteKey("Sub"); },
        [&] { RegImport("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Batch]\r\n\"v9\"=dword:00000009\r\n"); },
        [&] { batch.Commit(), WriteValues(2, 3); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(RegStoreMark(mark));
        changes[i]();
        ASSERT_TRUE(RegStoreMark(now));
        EXPECT_NE(now, mark);
    }
    batch.Commit();
    EXPECT_FALSE(RegStoreMark(now));
}
