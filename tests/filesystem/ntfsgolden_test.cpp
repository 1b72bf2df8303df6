// Every file and folder in the golden listing of each fixture (record number,
// size, kind and path, as the mount showed them) read back through the record
// layer: its record is valid, of the right kind, holds the name under the
// right parent, and its unnamed data has the listed size, wherever in its
// base or extension records that lies.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "filesystem/attributelist.h"
#include "filesystem/filerecord.h"
#include "filesystem/filerecordex.h"
#include "filesystem/ntfs_fixture.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributeruns.h"

namespace {

// Maps record numbers to image offsets first, then takes the runs of the MFT and the numbers of
// the folders, and only then checks the entries, because each check needs all three.
void CheckImage(const char* image, uint32_t bps, size_t entries) {
    const NtfsFixture f = NtfsFixture::Load(image, bps);
    ASSERT_TRUE(f.Loaded());
    const std::vector<Listed> listing = ReadListing(image);
    ASSERT_EQ(listing.size(), entries) << image;
    const uint32_t recordBytes = f.RecordBytes();
    const uint32_t sectorsPerRecord = recordBytes / bps;
    const uint8_t spc = static_cast<uint8_t>(f.ClusterBytes() / bps);

    // Where each record lies: one pass over the image.
    std::map<uint32_t, uint64_t> where;
    const ByteView v(f.image.data(), f.image.size());
    // emplace keeps the first offset found for a number, so a later copy, such as the one in the
    // MFT mirror, does not replace it. The number is read at offset 44 of the header.
    for (uint64_t off = 0; off + recordBytes <= f.image.size(); off += recordBytes)
        if (v.Equals(off, "FILE") && v.Le16(off + 42) == 0) where.emplace(v.Le32(off + 44), off);

    // Record 0 describes the MFT itself. Its runs are handed to the attribute list loader below,
    // as an extension record is named by number and has to be found on the disk.
    std::vector<uint8_t> mft = f.Record(0);
    const CFileRecordBuffer mftRecord(mft.data(), static_cast<int>(recordBytes), 1);
    CDataRunList mftRuns;
    ASSERT_TRUE(CollectDataAttributeRuns(&mftRecord, mftRuns, 1, nullptr));
    CMemoryDevice device = f.Device();

    // The root folder is record 5 and has the empty path. The map is filled before the checks
    // because an entry may be listed ahead of its folder.
    std::map<std::string, uint32_t> folders{{"", 5}};
    for (const Listed& l : listing)
        if (l.directory) folders[l.path] = l.record;

    for (const Listed& l : listing) {
        SCOPED_TRACE(std::string(image) + " " + l.path);
        ASSERT_TRUE(where.count(l.record));
        const uint64_t offset = where[l.record];
        std::vector<uint8_t> record(f.image.begin() + offset, f.image.begin() + offset + recordBytes);
        const uint64_t sector = offset / bps;
        AttributeListRecords* list = LoadAttributeListRecords(record.data(), static_cast<int>(recordBytes), sector,
                                                              spc, 0, &device, &mftRuns,
                                                              static_cast<uint8_t>(sectorsPerRecord));
        {
            // The inner block ends the life of ex before the list it was given is deleted.
            CFileRecordEx ex(record.data(), recordBytes, sector, &device, list);
            ASSERT_TRUE(ex.IsValid());
            EXPECT_TRUE(ex.IsInUse());
            EXPECT_EQ(IsDirectoryRecord(ex.GetRecord()), l.directory);
            bool named = false;
            // A record can hold several names, such as a DOS name or hard links, so names that
            // differ are passed over and one match is enough.
            for (int n = 0; const uint8_t* fn = ex.FindAttribute(kAttrFileName, n); ++n) {
                if (GetFileNameUtf8(fn) != Basename(l.path)) continue;
                named = true;
                EXPECT_EQ(GetFileNameParent(fn), folders[Dirname(l.path)]);
                EXPECT_EQ(IsFileNameDirectory(fn), l.directory);
            }
            EXPECT_TRUE(named);
            if (!l.directory) {
                bool sized = false;
                // Large data can be split over several attributes. Only the piece that starts at
                // VCN 0 carries the sizes, so later pieces are not compared.
                for (int n = 0; const uint8_t* data = ex.FindAttribute(kAttrData, n); ++n) {
                    if (IsAttributeNamed(data)) continue;
                    if (IsAttributeResident(data)) {
                        EXPECT_EQ(GetResidentValueLength(data), l.size);
                        sized = true;
                    } else if (GetAttributeFirstVcn(data) == 0) {
                        EXPECT_EQ(GetAttributeRealSize(data), l.size);
                        EXPECT_EQ(IsAttributeCompressed(data), Dirname(l.path) == "Compressed");
                        sized = true;
                    }
                }
                EXPECT_TRUE(sized);
            }
        }
        DeleteAttributeList(list);
    }
    DeleteDataRunList(mftRuns);
}

TEST(NtfsGoldenListing, EveryListedEntryReadsBackFromItsRecord) {
    // The 3000 are the files of the folder Many; 19 other entries complete the listing.
    CheckImage("volume", 512, 3000 + 19);
    CheckImage("sector4k", 4096, 3);
}

}  // namespace
