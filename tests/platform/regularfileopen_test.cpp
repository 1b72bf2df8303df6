// The one open of ordinary files never waits on a special file under the
// name and never hands one out, in every mode; a file it does open reads
// and writes as usual, without the non-blocking flag it was opened with.
// The saved-scan folder's narrowing to its owner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "support/nonregularfiles.h"
#include "support/testfiles.h"

namespace {

struct ModeRow {
    const char* name;
    platform::FileOpen how;
};

// Both tests below loop over this table, so a mode without a row here is not covered by them.
constexpr ModeRow kModes[] = {
    {"read", platform::FileOpen::ReadExisting},
    {"write", platform::FileOpen::WriteExisting},
    {"read and write", platform::FileOpen::ReadWriteExisting},
    {"create always", platform::FileOpen::CreateAlways},
    {"open always", platform::FileOpen::OpenAlways},
};

class SpecialFileOpen : public ::testing::TestWithParam<SpecialFileKind> {};

TEST_P(SpecialFileOpen, IsRefusedAtOnceInEveryMode) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    std::string why;
    // Some kinds need rights or a file system the test may not have, so failing to make one skips
    // the test.
    if (!MakeSpecialFile(GetParam(), path, &why)) GTEST_SKIP() << "no " << SpecialFileName(GetParam()) << ": " << why;
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    for (const ModeRow& mode : kModes) {
        // Armed before the open, because opening a FIFO for reading can wait for a writer that
        // never comes. Each mode gets its own watchdog, so one that fired is charged to the right
        // mode.
        SpecialFileWatchdog dog({path});
        const int fd = platform::OpenFile(path.c_str(), mode.how, 0600);
        EXPECT_FALSE(dog.Fired()) << mode.name << ": the open waited";
        EXPECT_EQ(fd, -1) << mode.name;
        platform::CloseFile(fd);
    }
    // Through a folder descriptor too, as the output folder opens its files.
    {
        SpecialFileWatchdog dog({path});
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        EXPECT_EQ(platform::OpenRegularFileAt(folder, "ts1.rs", O_RDONLY | O_CLOEXEC), -1);
        ::close(folder);
        EXPECT_FALSE(dog.Fired());
    }
    // Still the same special file: nothing replaced or emptied it.
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The type and inode number together show that the name still leads to the same object, even
    // after the modes that may create a file.
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileOpen,
                         ::testing::Values(SpecialFileKind::Fifo, SpecialFileKind::Socket,
                                           SpecialFileKind::DeviceNode),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so spaces have to be replaced.
                             std::string name = SpecialFileName(info.param);
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST(RegularFileOpen, AnOrdinaryFileBlocksAsUsual) {
    TempDir dir;
    const std::string path = dir.File("ts1.rs");
    ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
    for (const ModeRow& mode : kModes) {
        const int fd = platform::OpenFile(path.c_str(), mode.how, 0600);
        ASSERT_GE(fd, 0) << mode.name;
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << mode.name;
        platform::CloseFile(fd);
    }
    // Asked for, the flag stays.
    const int fd = platform::OpenRegularFileAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The flag may be cleared after opening only if the caller did not pass it, so the open has to
    // look at the flags it was given.
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    platform::CloseFile(fd);
    // Creating and writing still work.
    const int created = platform::OpenFile(dir.File("new").c_str(), platform::FileOpen::CreateAlways, 0600);
    ASSERT_GE(created, 0);
    // WriteFile returns the number of bytes written, unlike WriteAllBytes, which returns 0 on
    // success.
    EXPECT_EQ(platform::WriteFile(created, "abc", 3), 3);
    platform::CloseFile(created);
    EXPECT_EQ(ReadFileBytes(dir.File("new")).size(), 3u);
}

// Looks at the name itself and not through a link. On failure it returns 0, which matches none of
// the modes expected below, so a missing folder can't pass.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(NarrowFolderToOwner, TakesGroupAndOthersRightsAway) {
    TempDir dir;
    const struct {
        const char* name;
        mode_t before;
        mode_t after;
    } rows[] = {
        {"open to all", 0755, 0700},
        {"writable by all", 0777, 0700},
        {"group only", 0770, 0700},
        {"private already", 0700, 0700},
        // The owner's own rights are never widened.
        {"owner may not write", 0555, 0500},
    };
    for (const auto& row : rows) {
        const std::string folder = dir.File(row.name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // mkdir's mode is reduced by the umask, so the exact starting mode has to be set
        // separately.
        ASSERT_EQ(::chmod(folder.c_str(), row.before), 0);
        std::string why;
        EXPECT_TRUE(platform::NarrowFolderToOwner(folder + "/", &why)) << row.name << ": " << why;
        // The result is the old mode with only the owner's bits kept: 0777 & 0700 is 0700, and
        // 0555 & 0700 is 0500. Setting a fixed 0700 would pass the other rows but give the last
        // one a write right it lacked.
        EXPECT_EQ(ModeOf(folder), row.after) << row.name;
        ::chmod(folder.c_str(), 0700);
    }
}

TEST(NarrowFolderToOwner, SaysWhyItCannot) {
    TempDir dir;
    const std::string real = dir.File("real");
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
    const std::string link = dir.File("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(dir.File("file"), {1}));
    const struct {
        std::string path;
        const char* reason;
    } rows[] = {
        {link, "it is a symbolic link"},
        {link + "/", "it is a symbolic link"},  // a trailing '/' follows no link either
        {dir.File("file"), "it is not a folder"},
        {dir.File("missing"), "No such file or directory"},
    };
    // Path lookup follows a link when a slash comes after it, so the slash has to be removed
    // before the check or "link/" would pass as the real folder. The reason for a missing path is
    // the system's error text, and the others are the function's own words.
    for (const auto& row : rows) {
        std::string why;
        EXPECT_FALSE(platform::NarrowFolderToOwner(row.path, &why)) << row.path;
        EXPECT_EQ(why, row.reason) << row.path;
    }
    EXPECT_EQ(ModeOf(real), 0755u);  // never reached through the link
}

TEST(NarrowFolderToOwner, AnotherUsersFolderIsLeftAlone) {
    TempDir dir;
    const std::string folder = dir.File("theirs");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The id must differ from the one the test runs under, or the folder would still count as its
    // own. The group -1 in the chown below leaves the group unchanged.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    if (::chown(folder.c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    std::string why;
    // Whoever could give the folder away could normally change its mode too, so the refusal has to
    // come from comparing owners and not from a chmod that fails.
    EXPECT_FALSE(platform::NarrowFolderToOwner(folder, &why));
    EXPECT_EQ(why, "it belongs to another user");
    EXPECT_EQ(ModeOf(folder), 0755u);
}

}  // namespace
