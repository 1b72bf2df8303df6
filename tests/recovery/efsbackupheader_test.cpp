/*
 * Checks the three headers of an EFS backup byte for byte against tables written by hand, then
 * parses the first one back. Each header is filled by Init into a fixed array, and the backup
 * header also needs SetEfsStreamBytes, which stores the stream's length. Parsing takes raw bytes
 * and gives that length again, or nothing when the bytes are not such a header.
 */
#include "recovery/efsbackupheader.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Turns the fixed array into a vector, so that it compares directly with the expected tables.
template <size_t N>
Bytes Of(const std::array<uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// Golden bytes written out from the layout, field by field.
TEST(EfsBackupHeaderTest, BackupHeaderBytes) {
    CEfsBackupHeader h;
    h.Init();
    // The field at 50 holds 16 more than the length given, and 16 is also the number of header
    // bytes from offset 50 to the end at 66.
    h.SetEfsStreamBytes(0x1234);
    const Bytes want = {
        0x00, 0x01, 0x00, 0x00,                          // 0: 256
        'R', 0, 'O', 0, 'B', 0, 'S', 0,                  // 4
        0, 0, 0, 0,                                      // 12
        0, 0, 0, 0,                                      // 16
        30, 0, 0, 0,                                     // 20
        'N', 0, 'T', 0, 'F', 0, 'S', 0,                  // 24
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // 32, 36, 40
        2, 0, 0, 0,                                      // 44
        0x10, 0x19,                                      // 48
        0x44, 0x12, 0, 0,                                // 50: 16 + 0x1234
        'G', 0, 'U', 0, 'R', 0, 'E', 0,                  // 54
        0, 0, 0, 0,                                      // 62
    };
    ASSERT_EQ(want.size(), CEfsBackupHeader::kBytes);
    EXPECT_EQ(Of(h.m_bytes), want);
}

// The numbers depend on each other: the name at 28 has seven UTF-16 characters, hence 14 at offset
// 24, and 28 + 14 gives the 42 at offset 0.
TEST(EfsBackupHeaderTest, StreamHeaderBytes) {
    CEfsStreamHeader h;
    h.Init();
    const Bytes want = {
        42, 0, 0, 0,                                              // 0
        'N', 0, 'T', 0, 'F', 0, 'S', 0,                           // 4
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                       // 12, 16, 20
        14, 0, 0, 0,                                              // 24
        ':', 0, ':', 0, '$', 0, 'D', 0, 'A', 0, 'T', 0, 'A', 0,   // 28
    };
    ASSERT_EQ(want.size(), CEfsStreamHeader::kBytes);
    EXPECT_EQ(Of(h.m_bytes), want);
}

TEST(EfsBackupHeaderTest, BlockHeaderBytes) {
    struct Case {
        uint32_t index;
        uint32_t n;
        uint64_t fileLeft;
        uint32_t at28;
        Bytes head;  // bytes 0 to 47
    };
    // Builds the expected first 48 bytes. The total at 0 is 512 plus the block's data and needs
    // its third byte for a full block: 512 + 65536 is 0x10200.
    const auto head = [](uint32_t total, uint16_t index, uint32_t fileBytes, uint32_t n) {
        Bytes b = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total >> 16), 0,
                   'G', 0, 'U', 0, 'R', 0, 'E', 0,
                   0, 0, 0, 0,
                   0, 0, static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                   0, 0, 0, 0,
                   0xF0, 0x01, 0, 0};
        // The count of real file bytes appears twice, at 28 and at 32.
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(fileBytes >> (8 * i)));
        for (uint8_t x : {0x00, 0x00, 0x10, 0x10, 0x0B, 0x01, 0x01, 0x00}) b.push_back(x);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
        return b;
    };
    // That count is the smaller of the block size and what is left of the file: 1000 for a block
    // of 1024, but 65536 when 500000 remain. The rounded size stays in the total and at 44. Index
    // 65537 keeps its low 16 bits, which is 1.
    const Case cases[] = {
        // A file of 1000 bytes: one block of its 1024 rounded bytes.
        {0, 1024, 1000, 1000, head(512 + 1024, 0, 1000, 1024)},
        // A full block in the middle of a large file.
        {3, 65536, 500000, 65536, head(512 + 65536, 3, 65536, 65536)},
        // The last block, its rounding beyond the file's end.
        {7, 512, 100, 100, head(512 + 512, 7, 100, 512)},
        // The index field is 16 bits wide.
        {65537, 512, 512, 512, head(512 + 512, 1, 512, 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CEfsBlockHeader h;
        h.Init(c.index, c.n, c.fileLeft);
        ASSERT_EQ(c.head.size(), 48u);
        EXPECT_EQ(Bytes(h.m_bytes.begin(), h.m_bytes.begin() + 48), c.head);
        // Everything after the 48 described bytes must be zero, up to the header's end.
        for (size_t i = 48; i < CEfsBlockHeader::kBytes; ++i) ASSERT_EQ(h.m_bytes[i], 0) << i;
    }
}

TEST(EfsBackupHeaderTest, ReadsTheStreamLengthBackOnlyFromAHeader) {
    CEfsBackupHeader good;
    good.Init();
    good.SetEfsStreamBytes(700);
    const Bytes valid = Of(good.m_bytes);
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<uint32_t> want;
    };
    // Length 700 is stored as 716, and parsing takes the 16 off again. A stored 15 must be
    // refused, as the subtraction would wrap to a huge unsigned length. Extra bytes behind the
    // header do no harm, but one byte too few does.
    Bytes shortOne(valid.begin(), valid.end() - 1);
    Bytes badMagic = valid;
    badMagic[1] = 0;
    Bytes badTag = valid;
    badTag[54] = 'X';
    Bytes under16 = valid;
    under16[50] = 15;
    under16[51] = 0;
    Bytes longer = valid;
    longer.push_back(0xAA);
    const Case cases[] = {
        {"valid", valid, 700u},       {"followed by more bytes", longer, 700u}, {"65 bytes", shortOne, std::nullopt},
        {"magic", badMagic, std::nullopt}, {"tag", badTag, std::nullopt},      {"length under 16", under16, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CEfsBackupHeader::ParseEfsStreamBytes(c.bytes), c.want);
    }
}

}  // namespace
