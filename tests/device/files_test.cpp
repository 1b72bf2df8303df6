/*
 * Runs the file wrapper, the temp-name singleton and the folder helper against real files, mostly
 * inside a TempDir made for each test. Results are cross-checked by a second route, such as stat,
 * FileExists or reading the bytes back, so a wrong return value and a wrong effect on disk both
 * show. The steps within a test build on each other: later opens, deletes and mode checks depend
 * on files left by earlier ones. Temp names are requested from several threads at once, because
 * the singleton is shared while its current name belongs to the calling thread.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "device/temppathname.h"
#include "device/winfile.h"
#include "platform/files.h"
#include "support/testfiles.h"

TEST(CWinFile, ModesOpenCreateAndRefuse) {
    TempDir dir;
    const std::string path = dir.File("a.bin");
    CWinFile f;
    EXPECT_FALSE(f.Open(path.c_str(), CWinFile::kRead));  // missing
    ASSERT_TRUE(f.Open(path.c_str(), CWinFile::kCreateAlways));
    EXPECT_TRUE(f.Write("hello world", 11));
    EXPECT_EQ(f.GetPosition(), 11u);
    f.SeekToBegin();
    // The zero fill ends the string: five bytes are read, and buf[5] is still 0 for the
    // comparison.
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 5), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_TRUE(f.Seek(6));
    // Asks for 16 bytes with 11 - 6 = 5 left, so a short read returns the count it got and is no
    // failure.
    EXPECT_EQ(f.Read(buf, 16), 5u);
    f.SeekToEnd();
    EXPECT_EQ(f.GetPosition(), 11u);
    // Mode 5 closes what was open and fails.
    EXPECT_FALSE(f.Open(path.c_str(), 5));
    EXPECT_FALSE(f.IsOpen());
    // A closed file reports all ones, which cannot be confused with position 0 of an open one.
    EXPECT_EQ(f.GetPosition(), ~0ull);
    EXPECT_EQ(f.Read(buf, 4), 0u);
    EXPECT_FALSE(f.Write("x", 1));
    EXPECT_FALSE(f.Seek(0));

    CWinFile again(path.c_str(), CWinFile::kOpenAlways);
    ASSERT_TRUE(again.IsOpen());
    again.SeekToEnd();
    EXPECT_EQ(again.GetPosition(), 11u);  // open-always keeps the contents
    // The earlier object still has the path open here, and that must not stop the truncation.
    CWinFile fresh(path.c_str(), CWinFile::kCreateAlways);
    fresh.SeekToEnd();
    EXPECT_EQ(fresh.GetPosition(), 0u);  // create-always empties it
}

TEST(CWinFile, NeverFollowsALinkOrOpensADevice) {
    TempDir dir;
    const std::string target = dir.File("target");
    WriteFileBytes(target, {1, 2, 3});
    const std::string link = dir.File("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    CWinFile f;
    EXPECT_FALSE(f.Open(link.c_str(), CWinFile::kCreateAlways));
    EXPECT_EQ(ReadFileBytes(target).size(), 3u);  // not truncated through the link
    // Ordinary users may write to this device, so the refusal has to come from Open and not from
    // permissions.
    EXPECT_FALSE(f.Open("/dev/null", CWinFile::kWrite));
    EXPECT_FALSE(f.Open(dir.path().c_str(), CWinFile::kRead));
}

TEST(CTempPathNameSignle, NamesAreFreshPrivateAndPerThread) {
    auto* temp = CTempPathNameSignle::GetInstance();
    EXPECT_EQ(temp, CTempPathNameSignle::GetInstance());
    const std::string a = temp->GetTempPathName();
    const std::string b = temp->GetTempPathName();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // Only a name is handed out; the file does not exist until the caller writes it.
    EXPECT_FALSE(platform::FileExists(a));
    EXPECT_FALSE(platform::FileExists(b));
    EXPECT_NE(b.find("/~@!"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(temp->GetFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    WriteFileBytes(a, {1});
    WriteFileBytes(b, {2});
    temp->DeleteTempFile();  // only the current (second) name
    EXPECT_TRUE(platform::FileExists(a));
    EXPECT_FALSE(platform::FileExists(b));

    // Another thread's delete leaves this thread's file alone.
    const std::string mine = temp->GetTempPathName();
    WriteFileBytes(mine, {3});
    std::string theirs;
    std::thread other([&] {
        theirs = temp->GetTempPathName();
        WriteFileBytes(theirs, {4});
        temp->DeleteTempFile();
    });
    other.join();
    EXPECT_TRUE(platform::FileExists(mine));
    EXPECT_FALSE(platform::FileExists(theirs));

    std::set<std::string> names;
    std::vector<std::thread> many;
    std::mutex lock;
    for (int i = 0; i < 4; ++i)
        many.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                std::string n = temp->GetTempPathName();
                // Taken after the name is made, so the lock guards the set only and the name
                // requests really overlap.
                std::lock_guard<std::mutex> g(lock);
                names.insert(n);
            }
        });
    for (auto& t : many) t.join();
    // 4 threads times 50 names; a duplicate would collapse in the set and lower the count.
    EXPECT_EQ(names.size(), 200u);
    // Removes mine, still this thread's current name; a stopped being current when b was
    // requested, so it needs its own delete.
    temp->DeleteTempFile();
    platform::DeleteFile(a);
    platform::DeleteFile(mine);
}

TEST(PlatformFiles, PrivateFoldersAndCreateModes) {
    TempDir dir;
    struct stat st {};
    // Missing levels are made 0700; a level that is there keeps its mode.
    ASSERT_EQ(::mkdir(dir.File("shared").c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, so chmod sets exactly 0755 for the later comparison.
    ASSERT_EQ(::chmod(dir.File("shared").c_str(), 0755), 0);
    EXPECT_TRUE(platform::MakePrivateFolder(dir.File("shared/a/b/")));
    ASSERT_EQ(::stat(dir.File("shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const char* level : {"shared/a", "shared/a/b"}) {
        ASSERT_EQ(::stat(dir.File(level).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    }
    EXPECT_TRUE(platform::MakePrivateFolder(dir.File("shared/a/b")));  // there already
    ASSERT_TRUE(WriteFileBytes(dir.File("file"), {1}));
    EXPECT_FALSE(platform::MakePrivateFolder(dir.File("file")));
    EXPECT_FALSE(platform::MakePrivateFolder(dir.File("file/below")));
    EXPECT_FALSE(platform::MakePrivateFolder(""));

    CWinFile f;
    ASSERT_TRUE(f.Open(dir.File("private").c_str(), CWinFile::kCreateAlways, 0600));
    f.Close();
    ASSERT_EQ(::stat(dir.File("private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
