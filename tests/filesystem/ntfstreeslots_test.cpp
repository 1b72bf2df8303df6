// On 4096-byte sectors four FILE records share a sector: the readers that
// reopen an entry's record (resident data, the EFS stream) read its own slot,
// also after the entry went through a saved scan.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filesystem/node.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributedata.h"
#include "filesystem/ntfsprofile.h"
#include "support/memoryrsdata.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(NtfsTreeSlots, ReadersReopenEachRecordInItsOwnSlot) {
    MadeVolume volume(4096);
    std::vector<std::string> contents;
    const std::string efsPayload = "efs metadata of file2";
    for (int j = 0; j < 4; ++j) {
        RecordBuilder b(0);
        b.AddStandardInformation(0);
        b.AddFileName(5, u"file" + std::u16string(1, static_cast<char16_t>('0' + j)));
        contents.push_back("data of slot " + std::string(j + 1, '#'));
        b.AddResident(kAttrData, Bytes(contents.back()));
        if (j == 2) {
            // The stream begins with its own size (32 bits, then 0).
            std::vector<uint8_t> efs(8, 0);
            Poke(efs, 0, 8 + efsPayload.size(), 4);
            const auto payload = Bytes(efsPayload);
            efs.insert(efs.end(), payload.begin(), payload.end());
            b.AddResident(kAttrLoggedUtilityStream, efs, u"$EFS");
        }
        volume.Put(3 * 4096 + 1024 * j, b.Finish());
    }
    CDataBase::GetInstance()->m_bytesPerSector = 4096;
    CDataBase::GetInstance()->m_fullTreeBuild = 1;
    CNTFSTreeBuilder builder;
    CNode* root = builder.Run(&volume.source, &volume.partition, &volume.device, nullptr, 100);
    ASSERT_NE(root, nullptr);
    std::map<std::string, CNode*> byName;
    for (CNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) byName[c->GetProfile()->GetName()] = c;
    ASSERT_EQ(byName.size(), 4u);

    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(j);
        CNode* node = byName["file" + std::to_string(j)];
        ASSERT_NE(node, nullptr);
        auto* profile = dynamic_cast<CNTFSProfile*>(node->GetProfile());
        EXPECT_EQ(profile->GetRecordSlot(), j);
        std::vector<uint8_t> buffer(256);
        uint64_t bytes = 0;
        ASSERT_TRUE(ReadNTFSResidentData(node, &volume.device, &bytes, buffer.data(), 256));
        EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(bytes)), contents[j]);
        const bool efs = ReadNTFSLoggedUtilityStream(node, &volume.device, &bytes, buffer.data(), 256);
        EXPECT_EQ(efs, j == 2);
        if (efs) {
            EXPECT_EQ(std::string(buffer.begin() + 8, buffer.begin() + static_cast<std::ptrdiff_t>(bytes)), efsPayload);
        }

        // Through a saved scan: the saved form has no slot; the resident
        // offset (counted from the sector) gives it back.
        CMemoryRSData out;
        out.OpenSection(&RS_SECTION_NODE_TREE);
        ASSERT_EQ(profile->Save(&out), 1);
        CMemoryRSData in(RS_MODE_READ);
        in.AddSection(RS_SECTION_NODE_TREE, out.SectionBytes(RS_SECTION_NODE_TREE));
        in.OpenSection(&RS_SECTION_NODE_TREE);
        std::unique_ptr<CNTFSProfile> loaded(CNTFSProfile::Create());
        ASSERT_EQ(loaded->Load(&in), 1);
        EXPECT_EQ(loaded->GetRecordSlot(), j);
    }
    DeleteNodeTree(root);
}

// A 1024-byte record made by RecordBuilder, grown to a 4096-byte one: the
// attributes move to 72 to make room for 9 update sequence entries.
std::vector<uint8_t> Grow(std::vector<uint8_t> small, uint16_t usn = 0x0202) {
    ByteView v(small.data(), small.size());
    Poke(small, 510, v.Le16(50), 2);  // undo the 1024-byte record's fixups
    Poke(small, 1022, v.Le16(52), 2);
    const uint32_t used = v.Le32(24);
    std::vector<uint8_t> big(4096, 0);
    std::copy(small.begin(), small.begin() + 48, big.begin());
    std::copy(small.begin() + 56, small.begin() + used, big.begin() + 72);
    Poke(big, 6, 9, 2);
    Poke(big, 20, 72, 2);
    Poke(big, 24, used + 16, 4);
    Poke(big, 28, 4096, 4);
    Poke(big, 48, usn, 2);
    for (uint32_t k = 0; k < 8; ++k) {
        Poke(big, 50 + 2 * k, ByteView(big.data(), big.size()).Le16(k * 512 + 510), 2);
        Poke(big, k * 512 + 510, usn, 2);
    }
    return big;
}

// FILE records of 4096 bytes on 512-byte sectors (a 4096-byte-sector volume
// read through 512-byte sectors): numbered by their own size, each read once.
TEST(NtfsTreeSlots, FourKiBRecordsOnFiveHundredTwelveByteSectors) {
    MadeVolume volume(512, 64);
    for (int n = 8; n < 11; ++n) {
        RecordBuilder b(static_cast<uint32_t>(n));
        b.AddStandardInformation(0);
        b.AddFileName(5, u"big" + std::u16string(1, static_cast<char16_t>('0' + n - 8)));
        b.AddResident(kAttrData, Bytes("record " + std::to_string(n)));
        volume.Put(1024 + 4096 * static_cast<uint64_t>(n), Grow(b.Finish()));
    }
    CNTFSTreeBuilder builder;
    const auto files = volume.Read(builder);
    ASSERT_EQ(files.size(), 3u);
    for (int n = 8; n < 11; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(files.count(n));
        EXPECT_EQ(files.at(n)->m_profile->GetName(), "big" + std::to_string(n - 8));
        EXPECT_EQ(files.at(n)->m_recordSector, 2u + 8u * static_cast<uint64_t>(n));
    }
}

}  // namespace
