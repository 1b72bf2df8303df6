// The evidence pieces together over a whole volume, handed unit by unit as
// the NTFS search hands them: the mkntfs fixture volume with two restart
// pages written where its $LogFile data starts.
#include <gtest/gtest.h>

#include <map>

#include "deep_scan/attrdeffinder.h"
#include "deep_scan/logfilefinder.h"
#include "deep_scan/mftrecordcollector.h"
#include "deep_scan/upcasefinder.h"
#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/ntfsmetafile.h"
#include "ntfsevidencesamples.h"

namespace {

using namespace ntfs_samples;

constexpr uint64_t kStart = 2048;
constexpr uint64_t kLogFileSector = 2048 * 8;  // $LogFile's data: LCN 2048

TEST(NtfsEvidenceTest, FixtureVolumeGivesItsStartWithEveryPiece) {
    CDataBase::GetInstance()->m_bytesPerSector = 512;
    std::vector<uint8_t> volume = VolumeImage();
    ASSERT_EQ(volume.size(), kVolumeSectors * 512);
    for (int page = 0; page < 2; ++page) {
        const std::vector<uint8_t> restart = MakeRestartPage(0x0003);
        std::copy(restart.begin(), restart.end(), volume.begin() + (kLogFileSector + 8 * page) * 512);
    }
    const uint64_t deviceSectors = kStart + kVolumeSectors + 100;

    std::list<CMFTInfo*> mfts;
    std::list<CMFTMirrInfo*> mirrs;
    std::list<CMFTFilesPair*> pairs;
    CNTFSCandidateSet candidates;
    CCandidateFlagUpdater updater(&candidates);
    updater.SetDeviceSectors(deviceSectors);
    CMFTRecordCollector collector(&mfts, &mirrs, &candidates, &updater, &pairs);
    collector.SetDeviceSectors(deviceSectors);
    CAttrDefFinder attrDef;
    CUpCaseFinder upCase;
    CLogFileFinder logFile(&candidates, &updater);
    logFile.SetDeviceSectors(deviceSectors);

    for (uint64_t s = 0; s < kVolumeSectors; ++s) {
        const uint8_t* unit = volume.data() + s * 512;
        const uint64_t sector = kStart + s;
        const auto available = static_cast<uint32_t>(std::min<uint64_t>(volume.size() - s * 512, 8192));
        if (IsRestartPage(unit, available)) logFile.OnRestartPage(sector);
        if (available >= 1024) {
            std::vector<uint8_t> bytes(unit, unit + 1024);
            const CFileRecordBuffer record(bytes.data(), 1024, 1);
            collector.OnFileRecord(nullptr, sector, record);
            if (record.IsValid()) {
                if (IsLogFileFileRecord(bytes.data())) logFile.AddRecord(nullptr, sector, unit, 1024);
                else if (IsAttrDefFileRecord(bytes.data())) attrDef.AddRecord(sector, unit, 1024);
                else if (IsUpCaseFileRecord(bytes.data())) upCase.AddRecord(sector, unit, 1024);
            }
        }
        attrDef.MatchSector(sector, unit);
        upCase.MatchSector(sector, unit);
    }
    collector.EndChain();

    // $MFT and its mirror copy, each read as a pair.
    EXPECT_EQ(mfts.size(), 2u);
    EXPECT_EQ(pairs.size(), 2u);
    // Records 2 and 4 and 10 of the MFT, and the mirror's copy of record 2.
    EXPECT_EQ(logFile.GetRecords().size(), 2u);
    EXPECT_EQ(attrDef.GetRecords().size(), 1u);
    EXPECT_EQ(upCase.GetRecords().size(), 1u);
    ASSERT_EQ(logFile.GetRestartPages().size(), 2u);

    std::map<uint64_t, uint32_t> flags;
    for (auto* k : candidates) {
        EXPECT_EQ(k->m_sectorsPerCluster, kSectorsPerCluster);
        flags[k->m_clusterBaseSector] = k->GetFlags();
    }
    // The pair agreement (0x04) and both restart pages at the true start; the
    // first page read as a second page leaves 0x80 one page earlier.
    EXPECT_EQ(flags, (std::map<uint64_t, uint32_t>{{kStart - 8, 0x80}, {kStart, 0xC4}}));

    CSearchedNTFSPartitionInfo* volumeCandidate = nullptr;
    for (auto* k : candidates)
        if (k->m_clusterBaseSector == kStart) volumeCandidate = k;
    ASSERT_NE(volumeCandidate, nullptr);
    CSearchedNTFSPartitionInfo& k = *volumeCandidate;
    EXPECT_EQ(k.m_mftRecordSector, kStart + kMftSector);
    EXPECT_EQ(k.m_clusterCount, 4096u);  // from $Bitmap: 512 bytes
    attrDef.LinkCandidate(k);
    upCase.LinkCandidate(k);
    logFile.LinkCandidate(k);
    EXPECT_EQ(k.m_attrDefRecordSector, kStart + kMftSector + 8);
    EXPECT_EQ(k.m_attrDefMatchSectors, 5u);
    EXPECT_EQ(k.m_upCaseRecordSector, kStart + kMftSector + 20);
    EXPECT_EQ(k.m_upCaseMatchSectors, 256u);
    EXPECT_EQ(k.m_logFileRecordSector, kStart + kMftSector + 4);
    EXPECT_EQ(k.m_logFileMatchSectors, 0u);

    for (auto* c : candidates) delete c;
    DeleteMFTFilesPairList(pairs);
    DeleteMFTMirrInfoList(mirrs);
    for (auto* m : mfts) delete m;
}

}  // namespace
