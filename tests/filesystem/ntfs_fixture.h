// The NTFS fixture images (tests/fixtures/ntfs/) and ways into them for the
// NTFS tests: the boot sector, raw FILE records, record edits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/database.h"
#include "filesystem/filerecord.h"
#include "filesystem/mftinfo.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "filesystem/ntfsattributeruns.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "filesystem/ntfstreebuilder.h"
#include "support/memorydevice.h"
#include "support/testfiles.h"
#include "tools/api/byteview.h"

// One line of a fixture's listing made from the mount: record, size, kind, path.
struct Listed {
    uint32_t record;
    uint64_t size;
    bool directory;
    std::string path;
};

inline std::vector<Listed> ReadListing(const std::string& name) {
    std::vector<Listed> out;
    std::ifstream in(FixturePath("ntfs/" + name + ".files.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Listed l;
        std::string kind;
        fields >> l.record >> l.size >> kind;
        fields.ignore(1);
        std::getline(fields, l.path);
        l.directory = kind == "d";
        out.push_back(l);
    }
    return out;
}

// The files of a listing that have more than one name (hard links): each of
// those names -> every name of its record, itself included.
inline std::map<std::string, std::vector<std::string>> LinkedNames(const std::string& name) {
    std::map<uint32_t, std::vector<std::string>> byRecord;
    for (const Listed& l : ReadListing(name))
        if (!l.directory) byRecord[l.record].push_back(l.path);
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [record, paths] : byRecord)
        if (paths.size() > 1)
            for (const std::string& p : paths) out[p] = paths;
    return out;
}

// fls and the hash lists name an alternate data stream "file:stream"; a ':'
// may also stand in a name of its own (ntfs-3g writes such names). A
// stream's text before its last ':' is a path of the same list.
inline bool IsStreamPath(const std::string& path, const std::set<std::string>& paths) {
    const size_t colon = path.rfind(':');
    return colon != std::string::npos && paths.count(path.substr(0, colon)) != 0;
}

inline std::string Dirname(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
inline std::string Basename(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct NtfsFixture {
    std::vector<uint8_t> image;
    uint32_t bytesPerSector = 512;

    // Loads ntfs/<name>.img.gz and makes its sector size the one in force.
    static NtfsFixture Load(const std::string& name, uint32_t bytesPerSector) {
        NtfsFixture f;
        f.image = LoadFixture("ntfs/" + name + ".img.gz");
        f.bytesPerSector = bytesPerSector;
        CDataBase::GetInstance()->m_bytesPerSector = bytesPerSector;
        return f;
    }
    [[nodiscard]] bool Loaded() const { return image.size() > 65536; }
    [[nodiscard]] ByteView Boot() const { return ByteView(image.data(), 512); }
    [[nodiscard]] uint32_t ClusterBytes() const { return Boot().Le16(11) * Boot().U8(13); }
    [[nodiscard]] uint32_t RecordBytes() const {
        const int8_t n = static_cast<int8_t>(Boot().U8(64));
        return n < 0 ? 1u << -n : static_cast<uint32_t>(n) * ClusterBytes();
    }
    // Byte offset of MFT record n, for records inside the MFT's first extent
    // (the low records of these small images).
    [[nodiscard]] uint64_t RecordOffset(uint64_t n) const {
        return Boot().Le64(48) * ClusterBytes() + n * RecordBytes();
    }
    // A copy of a record, exactly RecordBytes() long, so that the sanitizer
    // build catches any read past it.
    [[nodiscard]] std::vector<uint8_t> Record(uint64_t n) const {
        const uint64_t off = RecordOffset(n);
        return std::vector<uint8_t>(image.begin() + off, image.begin() + off + RecordBytes());
    }
    // A copy of the record whose header carries number n (records 4 and up
    // have one copy only), found by walking the image in record steps.
    [[nodiscard]] std::vector<uint8_t> RecordByNumber(uint32_t n, uint64_t* offsetOut = nullptr) const {
        const ByteView v(image.data(), image.size());
        for (uint64_t off = 0; off + RecordBytes() <= image.size(); off += RecordBytes()) {
            if (v.Equals(off, "FILE") && v.Le16(off + 42) == 0 && v.Le32(off + 44) == n) {
                if (offsetOut) *offsetOut = off;
                return std::vector<uint8_t>(image.begin() + off, image.begin() + off + RecordBytes());
            }
        }
        ADD_FAILURE() << "no record " << n;
        return std::vector<uint8_t>(RecordBytes());
    }
    [[nodiscard]] std::vector<uint8_t> BootSector() const {
        return std::vector<uint8_t>(image.begin(), image.begin() + 512);
    }
    CMemoryDevice Device() const { return CMemoryDevice(image, bytesPerSector); }
};

// The text the fixture script wrote into the files ntfs-3g compressed
// ("packed", "log"): one line repeated, cut to the file's size.
inline std::string CompressedFixtureText(const std::string& tag, size_t size) {
    const std::string line = tag + ": the quick brown fox jumps over the lazy dog 0123456789\n";
    std::string out;
    while (out.size() < size) out += line;
    out.resize(size);
    return out;
}

// The two files of the "volume" fixture that ntfs-3g compressed.
struct CompressedFixtureFile {
    uint32_t record;
    const char* tag;
    size_t size;
};
inline constexpr CompressedFixtureFile kCompressedFixtureFiles[] = {{3093, "packed", 200000}, {3094, "log", 70000}};

// The unnamed $DATA runs of a fixture record.
inline bool FixtureDataRuns(const NtfsFixture& f, uint32_t recordNumber, CDataRunList& runs) {
    std::vector<uint8_t> record = f.RecordByNumber(recordNumber);
    const CFileRecordBuffer buffer(record.data(), static_cast<int>(record.size()), 1);
    return CollectDataAttributeRuns(&buffer, runs, 0, nullptr);
}

// Offset of the first attribute of a type in a raw record (the walk by hand,
// so that tests can aim their edits without the code under test).
inline uint32_t RawAttributeOffset(const std::vector<uint8_t>& record, uint32_t type) {
    const ByteView v(record.data(), record.size());
    uint32_t off = v.Le16(20);
    while (off + 8 <= record.size() && v.Le32(off) != 0xFFFFFFFF) {
        if (v.Le32(off) == type) return off;
        if (v.Le32(off + 4) == 0) break;
        off += v.Le32(off + 4);
    }
    return 0;
}

// Writes a little-endian value of `len` bytes (1 to 8) into a record.
inline void Poke(std::vector<uint8_t>& bytes, size_t off, uint64_t value, size_t len) {
    ByteWriter(bytes.data(), bytes.size()).Le(off, value, len);
}

// Builds a FILE record of 1024 bytes attribute by attribute, for the cases no
// fixture holds. The update sequence sits at 48 with count 3; Finish writes
// the end marker and protects the strides with the USN.
class RecordBuilder {
public:
    explicit RecordBuilder(uint32_t number, uint16_t flags = 1, uint64_t baseReference = 0)
        : m_bytes(1024, 0) {
        // Records built here are those of a 512-byte-sector device.
        CDataBase::GetInstance()->m_bytesPerSector = 512;
        ByteWriter w(m_bytes.data(), m_bytes.size());
        w.Bytes(0, "FILE", 4);
        w.Le16(4, 48);
        w.Le16(6, 3);
        w.Le16(16, 1);
        w.Le16(18, 1);
        w.Le16(20, 56);
        w.Le16(22, flags);
        w.Le32(28, 1024);
        w.Le64(32, baseReference);
        w.Le32(44, number);
        m_next = 56;
    }

    // A resident attribute; returns its offset.
    uint32_t AddResident(uint32_t type, const std::vector<uint8_t>& value, std::u16string name = {}) {
        const uint32_t nameOffset = 24;
        const uint32_t valueOffset = Align8(nameOffset + 2 * static_cast<uint32_t>(name.size()));
        const uint32_t length = Align8(valueOffset + static_cast<uint32_t>(value.size()));
        const uint32_t at = Header(type, length, 0, name, nameOffset);
        ByteWriter w(m_bytes.data(), m_bytes.size());
        w.Le32(at + 16, static_cast<uint32_t>(value.size()));
        w.Le16(at + 20, static_cast<uint16_t>(valueOffset));
        w.Bytes(at + valueOffset, value.data(), value.size());
        return at;
    }

    // A non-resident attribute over the given mapping pairs (a terminating 0
    // is added); returns its offset.
    uint32_t AddNonResident(uint32_t type, std::vector<uint8_t> pairs, uint64_t firstVcn, uint64_t lastVcn,
                            uint64_t realSize, std::u16string name = {}, uint16_t flags = 0) {
        pairs.push_back(0);
        const uint32_t nameOffset = 64;
        const uint32_t pairsOffset = Align8(nameOffset + 2 * static_cast<uint32_t>(name.size()));
        const uint32_t length = Align8(pairsOffset + static_cast<uint32_t>(pairs.size()));
        const uint32_t at = Header(type, length, 1, name, nameOffset);
        ByteWriter w(m_bytes.data(), m_bytes.size());
        w.Le16(at + 12, flags);
        w.Le64(at + 16, firstVcn);
        w.Le64(at + 24, lastVcn);
        w.Le16(at + 32, static_cast<uint16_t>(pairsOffset));
        w.Le64(at + 40, (lastVcn + 1) * 4096);
        w.Le64(at + 48, realSize);
        w.Le64(at + 56, realSize);
        w.Bytes(at + pairsOffset, pairs.data(), pairs.size());
        return at;
    }

    uint32_t AddStandardInformation(uint32_t flags) {
        std::vector<uint8_t> value(72, 0);
        ByteWriter(value.data(), value.size()).Le32(32, flags);
        return AddResident(0x10, value);
    }

    uint32_t AddFileName(uint64_t parent, const std::u16string& name, uint64_t size = 0) {
        std::vector<uint8_t> value(66 + 2 * name.size(), 0);
        ByteWriter w(value.data(), value.size());
        w.Le64(0, parent | (1ull << 48));
        w.Le64(40, size);
        w.Le64(48, size);
        w.U8(64, static_cast<uint8_t>(name.size()));
        w.U8(65, 3);
        for (size_t i = 0; i < name.size(); ++i) w.Le16(66 + 2 * i, name[i]);
        return AddResident(0x30, value);
    }

    // A value of patterned bytes to move the next attribute along.
    uint32_t AddFiller(uint32_t valueBytes) { return AddResident(0x40, std::vector<uint8_t>(valueBytes, 0x5A)); }

    [[nodiscard]] uint32_t Next() const { return m_next; }

    std::vector<uint8_t> Finish(uint16_t usn = 0x0101) {
        ByteWriter w(m_bytes.data(), m_bytes.size());
        w.Le32(m_next, 0xFFFFFFFF);
        w.Le32(m_next + 4, 0);
        w.Le32(24, m_next + 8);
        w.Le16(48, usn);
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t end = k * 512 + 510;
            w.Le16(50 + 2 * k, ByteView(m_bytes.data(), m_bytes.size()).Le16(end));
            w.Le16(end, usn);
        }
        return m_bytes;
    }

private:
    static uint32_t Align8(uint32_t v) { return (v + 7) & ~7u; }
    uint32_t Header(uint32_t type, uint32_t length, uint8_t nonResident, const std::u16string& name,
                    uint32_t nameOffset) {
        const uint32_t at = m_next;
        ByteWriter w(m_bytes.data(), m_bytes.size());
        w.Le32(at, type);
        w.Le32(at + 4, length);
        w.U8(at + 8, nonResident);
        w.U8(at + 9, static_cast<uint8_t>(name.size()));
        w.Le16(at + 10, static_cast<uint16_t>(nameOffset));
        w.Le16(at + 14, static_cast<uint16_t>(m_id++));
        for (size_t i = 0; i < name.size(); ++i) w.Le16(at + nameOffset + 2 * i, name[i]);
        m_next += length;
        return at;
    }

    std::vector<uint8_t> m_bytes;
    uint32_t m_next;
    uint32_t m_id = 0;
};

inline std::u16string Utf16Of(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::vector<uint8_t> Utf16Le(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

// Mapping pairs of single runs: {length (1 byte), LCN delta (2 bytes)}.
inline std::vector<uint8_t> Pairs(std::initializer_list<std::pair<uint8_t, int16_t>> runs) {
    std::vector<uint8_t> out;
    for (const auto& [length, delta] : runs) {
        out.push_back(delta == 0 ? 0x01 : 0x21);
        out.push_back(length);
        if (delta != 0) {
            out.push_back(static_cast<uint8_t>(delta));
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(delta) >> 8));
        }
    }
    return out;
}

// What the scan would hand over for a fixture: its $MFT record and one record
// area per MFT extent.
struct ScanOf {
    NtfsFixture fixture;
    std::unique_ptr<CMFTInfo> mft;
    std::list<CMFTInfo*> mftList;
    std::list<CFileRecordPos> areas;
    CSearchedNTFSPartitionInfo partition;
    CTreeBuildSource source;

    ScanOf(const char* image, uint32_t bps) : fixture(NtfsFixture::Load(image, bps)) {
        if (!fixture.Loaded()) return;
        std::vector<uint8_t> record0 = fixture.Record(0);
        const CFileRecordBuffer buffer(record0.data(), static_cast<int>(record0.size()), 1);
        mft = CMFTInfo::FromRecord(&buffer, fixture.RecordOffset(0) / bps);
        if (!mft) return;
        mftList.push_back(mft.get());
        const uint8_t spc = static_cast<uint8_t>(fixture.ClusterBytes() / bps);
        for (const CDataRun* r : mft->GetRuns()) {
            CFileRecordPos pos;
            pos.m_firstSector = r->m_lcn * spc;
            pos.m_count = std::max<uint64_t>(1, r->m_length * spc / 2);
            areas.push_back(pos);
        }
        partition.m_clusterBaseSector = 0;
        partition.m_sectorsPerCluster = spc;
        partition.m_sectorCount = fixture.image.size() / bps;
        InitTreeBuildSource(&source, &mftList, &areas);
    }
};

inline std::map<int64_t, CFileInfo*> ByRecordNumber(CNTFSTreeBuilder& builder) {
    std::map<int64_t, CFileInfo*> out;
    for (MFT_INFO* m : builder.GetMftInfos())
        for (CFileInfo* f : m->m_files) out[f->m_recordNumber] = f;
    return out;
}

// A small made-up volume: cluster 0 at sector 0, one sector per cluster, the
// MFT at LCN 2 holding `records` 1024-byte records, its record areas scanned
// whole. PutRecord(n, ...) writes record n.
struct MadeVolume {
    uint32_t bps;
    CMemoryDevice device;
    CMFTInfo mft;
    std::list<CMFTInfo*> mftList{&mft};
    std::list<CFileRecordPos> areas;
    CSearchedNTFSPartitionInfo partition;
    CTreeBuildSource source;

    explicit MadeVolume(uint32_t bytesPerSector, uint64_t records = 16)
        : bps(bytesPerSector), device(Sectors(bytesPerSector, records), bytesPerSector) {
        const uint64_t mftSectors = records * 1024 / bytesPerSector;
        mft.m_sector = 2;
        mft.m_runs.push_back(new CDataRun{2, 0, mftSectors});
        CFileRecordPos pos;
        pos.m_firstSector = 2;
        pos.m_count = mftSectors / 2;
        areas.push_back(pos);
        partition.m_clusterBaseSector = 0;
        partition.m_sectorsPerCluster = 1;
        partition.m_sectorCount = Sectors(bytesPerSector, records);
        InitTreeBuildSource(&source, &mftList, &areas);
    }
    static uint64_t Sectors(uint32_t bytesPerSector, uint64_t records) {
        return 2 * (2 + records * 1024 / bytesPerSector);
    }
    void PutRecord(uint64_t n, const std::vector<uint8_t>& record) { Put(2ull * bps + 1024 * n, record); }
    void Put(uint64_t byteOffset, const std::vector<uint8_t>& record) {
        std::copy(record.begin(), record.end(), device.Bytes().begin() + static_cast<std::ptrdiff_t>(byteOffset));
    }
    std::map<int64_t, CFileInfo*> Read(CNTFSTreeBuilder& builder) {
        CDataBase::GetInstance()->m_bytesPerSector = bps;
        CDataBase::GetInstance()->m_fullTreeBuild = 1;
        EXPECT_TRUE(builder.ReadRecords(&source, &partition, &device, nullptr, 100));
        return ByRecordNumber(builder);
    }
    // The whole tree a full build makes of the volume (the caller deletes
    // it; the builder outlives it).
    CNode* BuildTree(CNTFSTreeBuilder& builder) {
        CDataBase::GetInstance()->m_bytesPerSector = bps;
        CDataBase::GetInstance()->m_fullTreeBuild = 1;
        return builder.Run(&source, &partition, &device, nullptr, 100);
    }
};

// The first entry of a tree with this name; null when there is none.
inline CNode* EntryNamed(CNode* root, const std::string& name) {
    CNode* found = nullptr;
    WalkPreOrder(root, [&](CNode* n) {
        const iProfile* p = n->GetProfile();
        if (!found && p && p->GetName() && name == p->GetName()) found = n;
        return !found;
    });
    return found;
}

