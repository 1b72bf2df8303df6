#include "filesystem/ntfstreebuilder.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "device/database.h"
#include "device/device.h"
#include "device/idevice.h"
#include "filesystem/attributelist.h"
#include "filesystem/datarunlist.h"
#include "filesystem/datarunstore.h"
#include "filesystem/filerecord.h"
#include "filesystem/filerecordex.h"
#include "filesystem/node.h"
#include "filesystem/ntfsattribute.h"
#include "filesystem/ntfsattributeruns.h"
#include "filesystem/ntfsmetafile.h"
#include "filesystem/ntfsprofile.h"
#include "filesystem/ntfssearchedpartitioninfo.h"
#include "filesystem/typegroups.h"
#include "tools/api/byteview.h"
#include "tools/api/isearch.h"
#include "tools/api/workerwait.h"

namespace {

// $FILE_NAME parents below 5 are system records ($MFT..$Volume): not a folder.
constexpr uint64_t kFirstUsableParent = 5;
constexpr uint8_t kNamespaceWin32 = 1;
constexpr uint32_t kFileNameFlagDirectory = 0x10000000;
constexpr uint32_t kFileNameFlagEncrypted = 0x4000;
constexpr uint32_t kFileNameFlagCompressed = 0x0800;
constexpr uint16_t kAttrFlagCompressed = 0x0001;
constexpr uint16_t kAttrFlagEncrypted = 0x4000;
// $STANDARD_INFORMATION file attributes kept: read-only, hidden, system, archive.
constexpr uint32_t kStandardKeptAttributes = 0x01 | 0x02 | 0x04 | 0x20;
constexpr uint16_t kCategoryNtfsRecord = 1023;
// $STANDARD_INFORMATION value: creation, modification, MFT change and access
// times at 0, 8, 16 and 24. An entry keeps one time, and a file copied onto
// the volume was created on the day of the copy: the modification time is
// the date its content carries.
constexpr uint32_t kStandardModificationTime = 8;
constexpr int kSlotBytes = 1024;

// The $FILE_NAME an entry is listed by: the second when it is the Win32
// name, else the first. A file with several names (hard links) has one per
// link, each with its own folder: the entry's folder is always the parent of
// the name it shows, never another link's.
const uint8_t* ChooseFileName(const uint8_t* first, const uint8_t* second) {
    return (second && GetFileNameNamespace(second) == kNamespaceWin32) ? second : first;
}

int64_t UsableParent(const uint8_t* fileName) {
    if (!fileName || GetFileNameParent(fileName) < kFirstUsableParent) return -1;
    return static_cast<int64_t>(GetFileNameParent(fileName));
}

uint16_t AttributeHeaderFlags(const uint8_t* attr) { return ByteView(attr, GetAttributeLength(attr)).Le16(12); }

}  // namespace

void InitTreeBuildSource(CTreeBuildSource* source, const std::list<CMFTInfo*>* mftList,
                         const std::list<CFileRecordPos>* recordAreas) {
    source->m_mftList = mftList;
    source->m_recordAreas = recordAreas;
}

void CFileInfo::Init() {
    m_directory = 0;
    m_recordSector = 0;
    m_parentRecord = -1;
    m_profile = nullptr;
    m_recordNumber = -1;
    m_slot = 0;
}

void CFileInfo::Release() {
    delete m_profile;
    m_profile = nullptr;
}

int CFileInfo::Parse(uint8_t* record, int bytes, uint64_t sector) {
    if (!ValidateFileRecord(record, bytes)) return 0;
    CFileRecordBuffer buffer(record, bytes, 1);
    if (!buffer.IsValid()) return 0;
    m_directory = buffer.IsDirectory() ? 1 : 0;
    if (buffer.HasRecordNumber()) m_recordNumber = buffer.GetRecordNumber();
    m_parentRecord =
        UsableParent(ChooseFileName(buffer.FindAttribute(kAttrFileName, 0), buffer.FindAttribute(kAttrFileName, 1)));
    m_recordSector = sector;
    return 1;
}

void FreeFileInfoList(std::list<CFileInfo*>& list) {
    for (CFileInfo* f : list) delete f;
    list.clear();
}

void FreeMftInfoList(std::list<MFT_INFO*>& list) {
    for (MFT_INFO* m : list) {
        ReleaseNodeTree(m->m_root);  // nodes only: profiles belong to their CFileInfo until handed on
        FreeFileInfoList(m->m_files);
        delete m;
    }
    list.clear();
}

int64_t ComputeRecordNumber(uint64_t sector, CMFTInfo* mft, uint64_t partitionStart, uint8_t sectorsPerCluster,
                            int slot, uint32_t recordBytes) {
    const uint32_t b = CDataBase::GetInstance()->m_bytesPerSector;
    if (!mft || sectorsPerCluster == 0 || sector < partitionStart || (b != 512 && b != 4096)) return -1;
    if (recordBytes != 1024 && recordBytes != 2048 && recordBytes != 4096) return -1;
    const uint64_t e = sector - partitionStart;
    const uint64_t vcn = DataRunsLcnToVcn(mft->GetRuns(), e / sectorsPerCluster);
    // Bounded so that the byte position below cannot overflow.
    if (vcn == ~0ull || vcn > (1ull << 40)) return -1;
    const uint64_t v = vcn * sectorsPerCluster + e % sectorsPerCluster;
    // Byte position inside the MFT: with 1024-byte records this is v / 2 on
    // 512-byte sectors and 4v + slot on 4096-byte sectors.
    const uint64_t position = v * b + static_cast<uint64_t>(slot) * kSlotBytes;
    if (position % recordBytes != 0) return -1;
    return static_cast<int64_t>(position / recordBytes);
}

bool RunsFitPartition(uint64_t partitionLength, const CDataRunList& runs, uint8_t sectorsPerCluster) {
    uint64_t last = 0;
    for (const CDataRun* r : runs) {
        if (r->IsSparse() || r->m_length == 0) continue;
        if (r->m_lcn > ~0ull - r->m_length) return false;
        last = std::max(last, r->m_lcn + r->m_length - 1);
    }
    if (sectorsPerCluster == 0) return false;
    if (last > ~0ull / sectorsPerCluster) return false;
    return last * sectorsPerCluster < partitionLength;
}

CNoneResidentNTFSDataRunList* ToNonResidentRunList(const CDataRunList& runs) {
    if (runs.empty()) return nullptr;
    auto* list = new CNoneResidentNTFSDataRunList();
    for (const CDataRun* r : runs) {
        DataRun d;
        d.m_start = static_cast<int64_t>(r->m_lcn);
        d.m_length = static_cast<int64_t>(r->m_length);
        list->PushRun(d);
    }
    return list;
}

bool ReadFileNameInfo(CFileRecordEx* record, NTFS_FILE_SUMMARY* summary, int64_t* parentOut) {
    const uint8_t* first = record->FindAttribute(kAttrFileName, 0);
    const uint8_t* second = record->FindAttribute(kAttrFileName, 1);
    const uint8_t* used = ChooseFileName(first, second);
    if (!used) return false;
    if (parentOut) *parentOut = static_cast<int64_t>(GetFileNameParent(used));
    if (GetFileNameLength(used) == 0) return false;
    const uint32_t flags = GetFileNameFlags(used);
    if (flags & kFileNameFlagDirectory) summary->attributes |= FILE_ATTRIBUTE_FOLDER;
    summary->name = GetFileNameUtf8(used);
    if (summary->name.empty() || summary->name.size() > 0xFFFF) return false;
    summary->nameLength = static_cast<uint16_t>(summary->name.size());
    summary->categoryCode = kCategoryNtfsRecord;
    summary->time = GetFileNameModificationTime(used);
    if (flags & kFileNameFlagEncrypted) summary->attributes |= FILE_ATTRIBUTE_ENCRYPTED_MARK;
    if (flags & kFileNameFlagCompressed) summary->attributes |= FILE_ATTRIBUTE_COMPRESSED_FILE;
    summary->size = GetFileNameDataSize(used);
    return true;
}

void ReadDataRuns(CFileRecordEx* record, NTFS_FILE_SUMMARY* summary, int slot) {
    CDataRunList runs;
    IDataRunList* resident = nullptr;
    for (int i = 0;; ++i) {
        uint32_t offset = 0;
        uint64_t sector = 0;
        const uint8_t* attr = record->FindAttribute(kAttrData, i, &offset, &sector);
        if (!attr) break;
        if (IsAttributeNamed(attr)) continue;  // alternate data streams are not the file's data
        const uint16_t flags = AttributeHeaderFlags(attr);
        if (flags & kAttrFlagCompressed) summary->attributes |= FILE_ATTRIBUTE_COMPRESSED_FILE;
        if (flags & kAttrFlagEncrypted) summary->attributes |= FILE_ATTRIBUTE_ENCRYPTED_MARK;
        if (IsAttributeResident(attr)) {
            auto* list = new CResidentNTFSDataRunList();
            // Offsets are counted from the start of the record's sector; on
            // 4096-byte sectors the record sits slot x 1024 bytes into it.
            const int64_t base = (sector == summary->recordSector) ? int64_t{slot} * kSlotBytes : 0;
            list->SetResidentRun(static_cast<int64_t>(sector), 1,
                                 static_cast<int>(base + offset + GetResidentValueOffset(attr)));
            resident = list;
            summary->size = GetResidentValueLength(attr);
            break;
        }
        uint64_t realSize = 0;
        uint64_t firstVcn = ~0ull;
        FindDataRunsOfAttribute(attr, &realSize, &firstVcn, runs);
        if (firstVcn == 0) summary->size = summary->size == 0 ? realSize : std::max(summary->size, realSize);
    }
    IDataRunList* list = resident;
    if (!list) {
        SortDataRunList(runs);
        list = ToNonResidentRunList(runs);
    }
    DeleteDataRunList(runs);
    if (list) {
        summary->runs = CDataRunStore::FromList(list);
        delete list;
    }
    if ((summary->attributes & FILE_ATTRIBUTE_ENCRYPTED_MARK) && (summary->attributes & FILE_ATTRIBUTE_COMPRESSED_FILE))
        summary->attributes &= static_cast<uint16_t>(~FILE_ATTRIBUTE_COMPRESSED_FILE);
}

CNTFSProfile* MakeNTFSProfile(uint64_t partitionStart, uint8_t sectorsPerCluster, uint64_t recordSector,
                              CFileRecordEx* record, int64_t* parentOut, int slot) {
    if (!record || !record->IsValid()) return nullptr;
    NTFS_FILE_SUMMARY summary;
    if (!ReadFileNameInfo(record, &summary, parentOut)) return nullptr;
    if (const uint8_t* si = record->FindAttribute(kAttrStandardInformation, 0)) {
        const uint32_t length = GetAttributeLength(si);
        if (length <= 0xFFFF && IsOffsetInAttributeHeader(si, static_cast<uint16_t>(length))) {
            const ByteView v(si, length);
            const uint32_t valueOffset = GetResidentValueOffset(si);
            summary.time = v.Le64(valueOffset + kStandardModificationTime);
            summary.attributes |= static_cast<uint16_t>(v.Le32(valueOffset + 32) & kStandardKeptAttributes);
        }
    }
    summary.recordSector = recordSector;
    summary.recordSlot = static_cast<uint8_t>(slot);
    ReadDataRuns(record, &summary, slot);
    summary.sectorsPerCluster = sectorsPerCluster;
    summary.partitionStart = partitionStart;
    if (!record->IsInUse()) summary.status = 0x01;  // deleted
    if (!(summary.attributes & FILE_ATTRIBUTE_FOLDER) && summary.size == 0) {
        delete summary.runs;
        return nullptr;  // empty files are left out
    }
    CNTFSProfile* profile = CNTFSProfile::Create();
    profile->InitFromRecord(summary);
    return profile;
}

CNTFSTreeBuilder::~CNTFSTreeBuilder() { FreeMftInfoList(m_mftInfos); }

void CNTFSTreeBuilder::CollectMftInfos(CSearchedPartitionInfo* partition, const std::list<CMFTInfo*>& mftList) {
    for (CMFTInfo* mft : mftList) {
        if (!mft) continue;
        // The runs are checked against the volume's own length; what lies
        // past the device end is lost record by record when it is read.
        if (!RunsFitPartition(partition->m_sectorCount, mft->GetRuns(), m_sectorsPerCluster)) continue;
        if (!IsClusterAtSector(mft->GetSector(), mft->GetFirstLcn(), m_partitionStart, m_sectorsPerCluster) &&
            !IsTrustedMirrorCopy(*mft))
            continue;
        auto* info = new MFT_INFO;
        info->m_mft = mft;
        info->m_root = CNode::Create();
        m_mftInfos.push_back(info);
    }
}

bool CNTFSTreeBuilder::IsTrustedMirrorCopy(const CMFTInfo& mft) {
    const uint32_t b = CDataBase::GetInstance()->m_bytesPerSector;
    if ((b != 512 && b != 4096) || !m_device || m_sectorsPerCluster == 0) return false;
    // Records 0 and 1 of the copy, each up to 4096 bytes.
    constexpr uint32_t kTwoRecords = 2 * 4096;
    std::vector<uint8_t> copy(kTwoRecords);
    if (!m_device->Read(copy.data(), mft.GetSector(), kTwoRecords / b, b)) return false;
    const uint32_t allocated = GetFileRecordAllocatedSize(copy.data());
    const uint32_t recordBytes = allocated == 2048 || allocated == 4096 ? allocated : kFileRecordBytes;
    const CFileRecordBuffer record0(copy.data(), static_cast<int>(recordBytes), 1);
    if (!record0.IsValid() || !IsMFTRecord(&record0)) return false;
    const CFileRecordBuffer record1(copy.data() + recordBytes, static_cast<int>(recordBytes), 1);
    if (!record1.IsValid() || !IsMFTMirrRecord(&record1)) return false;
    // $MFTMirr's data must start where the copy lies.
    CDataRunList mirrorRuns;
    CollectDataAttributeRuns(&record1, mirrorRuns, 0, nullptr);
    const uint64_t mirrorLcn = DataRunsVcnToLcn(mirrorRuns, 0);
    DeleteDataRunList(mirrorRuns);
    if (!IsClusterAtSector(mft.GetSector(), mirrorLcn, m_partitionStart, m_sectorsPerCluster)) return false;
    // The copy stands in only for a record 0 that is lost.
    const uint64_t lcn = mft.GetFirstLcn();
    if (lcn > (~0ull - m_partitionStart) / m_sectorsPerCluster) return false;
    const uint64_t primary = m_partitionStart + lcn * m_sectorsPerCluster;
    std::vector<uint8_t> own(std::max(recordBytes, b));
    if (!m_device->Read(own.data(), primary, std::max<uint32_t>(recordBytes / b, 1), b)) return true;
    const CFileRecordBuffer ownRecord(own.data(), static_cast<int>(recordBytes), 1);
    return !ownRecord.IsValid() || !IsMFTRecord(&ownRecord);
}

MFT_INFO* CNTFSTreeBuilder::FindMftInfo(uint64_t partitionStart, uint8_t sectorsPerCluster, uint64_t sector) {
    if (sectorsPerCluster == 0 || sector < partitionStart) return nullptr;
    const uint64_t cluster = (sector - partitionStart) / sectorsPerCluster;
    for (MFT_INFO* m : m_mftInfos)
        if (DataRunsContainLcn(m->m_mft->GetRuns(), cluster)) return m;
    return nullptr;
}

uint64_t CNTFSTreeBuilder::CountFileInfos() const {
    uint64_t n = 0;
    for (const MFT_INFO* m : m_mftInfos) n += m->m_files.size();
    return n;
}

CFileInfo* CNTFSTreeBuilder::MakeFileInfo(uint8_t* record, int bytes, uint64_t sector, iDevice* device,
                                          uint8_t sectorsPerCluster, uint64_t partitionStart, MFT_INFO* mft, int slot) {
    if (!mft) return nullptr;
    auto file = std::make_unique<CFileInfo>();
    if (!file->Parse(record, bytes, sector)) return nullptr;
    file->m_slot = slot;
    // Records larger than 1024 bytes (mkntfs -s 4096) are numbered and
    // checked by their own size, bounded by what the chunk holds.
    const uint32_t allocated = GetFileRecordAllocatedSize(record);
    const uint32_t recordBytes = allocated >= 2048 && allocated <= 4096 ? allocated : kFileRecordBytes;
    const int64_t n = ComputeRecordNumber(sector, mft->m_mft, partitionStart, sectorsPerCluster, slot, recordBytes);
    if (bytes >= kFileRecordBytes) {
        CFileRecordBuffer buffer(record, std::min(bytes, static_cast<int>(recordBytes)), 1);
        if (IsNTFSMetafileRecord(&buffer)) return nullptr;  // system files stay out of the tree
    }
    if (n != -1) file->m_recordNumber = n;
    // Extension records are found at (record number x sectors per record)
    // inside the MFT: 2 for 1024-byte records on 512-byte sectors, 8 or 1
    // for 4096-byte records. A 1024-byte record inside a 4096-byte sector has
    // no whole sector of its own: 0 leaves its extension records unlocated
    // rather than reading slot 0's record in their place.
    const uint32_t b = CDataBase::GetInstance()->m_bytesPerSector;
    const uint8_t sectorsPerRecord = static_cast<uint8_t>(b == 512 || b == 4096 ? recordBytes / b : 0);
    AttributeListRecords* ext = LoadAttributeListRecords(record, bytes, sector, sectorsPerCluster, partitionStart,
                                                         device, &mft->m_mft->GetRuns(), sectorsPerRecord);
    int64_t parent = -1;
    CNTFSProfile* profile = nullptr;
    {
        CFileRecordEx ex(record, static_cast<uint32_t>(bytes), sector, device, ext);
        profile = MakeNTFSProfile(partitionStart, sectorsPerCluster, sector, &ex, &parent, slot);
    }
    if (!profile) {
        DeleteAttributeList(ext);
        return nullptr;
    }
    profile->SetAttributeList(ext);
    file->m_profile = profile;
    // The folder of the name shown, which may lie in an extension record.
    file->m_parentRecord = parent;
    return file.release();
}

bool CNTFSTreeBuilder::TakeTrialFile(CFileInfo* file) {
    CDataBase* db = CDataBase::GetInstance();
    std::unique_ptr<CFileInfo> owned(file);
    if (!file->m_profile || file->m_profile->GetSize() == 0) return false;
    const uint64_t count = ++db->m_trialFileCount;
    if (count > 400) {
        db->m_trialDone = 1;
        return true;
    }
    db->m_trialMftFound = 1;
    LookupRawTypeByExtension(file->m_profile, m_partitionStart, m_sectorsPerCluster, m_checker);
    if (db->m_trialKnownTypeFound && db->m_trialContentOk) {
        db->m_trialDone = 1;
        return true;
    }
    return false;
}

bool CNTFSTreeBuilder::ReadRecordChunk(uint64_t firstSector, uint32_t sectorCount, iDevice* device) {
    const uint32_t b = CDataBase::GetInstance()->m_bytesPerSector;
    if ((b != 512 && b != 4096) || !device || sectorCount == 0 || sectorCount > kMaxChunkSectors) return false;
    const size_t need = static_cast<size_t>(kMaxChunkSectors) * b;
    if (m_buffer.size() < need) m_buffer.assign(need, 0);
    const uint64_t unreadableBefore = GetThreadUnreadableSectors();
    if (!device->Read(m_buffer.data(), firstSector, sectorCount, b)) return false;
    // A device delivers a chunk with the sectors it could not read given
    // back as zeros, and counts them: those sectors hold no record of ours.
    std::vector<bool> lost;
    const uint64_t unreadable = GetThreadUnreadableSectors() - unreadableBefore;
    if (unreadable != 0) lost = FindLostSectors(firstSector, sectorCount, unreadable, device);
    const bool fullBuild = CDataBase::GetInstance()->m_fullTreeBuild != 0;
    const int slots = b == 4096 ? 4 : 1;
    const uint32_t recordSectors = b == 512 ? 2 : 1;
    for (uint32_t i = 0; i < sectorCount; ++i) {
        const uint64_t s = firstSector + i;
        const uint32_t r = sectorCount - i;
        // A record half of which was lost is not read, only counted.
        if (!lost.empty() && (lost[i] || (recordSectors == 2 && i + 1 < sectorCount && lost[i + 1]))) continue;
        for (int j = 0; j < slots; ++j) {
            const int available = static_cast<int>(std::min(r, kMaxRecordSectors) * b) - kSlotBytes * j;
            uint8_t* slot = m_buffer.data() + static_cast<size_t>(i) * b + static_cast<size_t>(kSlotBytes) * j;
            if (!ValidateFileRecord(slot, available) || IsExtensionRecord(slot)) continue;
            MFT_INFO* m = FindMftInfo(m_partitionStart, m_sectorsPerCluster, s);
            if (!m) continue;
            CFileInfo* f = MakeFileInfo(slot, available, s, device, m_sectorsPerCluster, m_partitionStart, m, j);
            if (!f) continue;
            if (fullBuild) {
                m->m_files.push_back(f);
            } else if (TakeTrialFile(f)) {
                return true;
            }
        }
    }
    return true;
}

std::vector<bool> CNTFSTreeBuilder::FindLostSectors(uint64_t firstSector, uint32_t sectorCount, uint64_t unreadable,
                                                    iDevice* device) {
    const uint32_t b = CDataBase::GetInstance()->m_bytesPerSector;
    std::vector<uint32_t> zeros;
    for (uint32_t i = 0; i < sectorCount; ++i) {
        const uint8_t* sector = m_buffer.data() + static_cast<size_t>(i) * b;
        if (std::all_of(sector, sector + b, [](uint8_t x) { return x == 0; })) zeros.push_back(i);
    }
    // More zero sectors than were lost: some are zeros on the disk (an unused
    // record slot), told apart only by reading each alone.
    const bool ask = zeros.size() > unreadable;
    std::vector<uint8_t> one(ask ? b : 0);
    std::vector<bool> lost(sectorCount, false);
    for (const uint32_t i : zeros) {
        if (ask) {
            const uint64_t before = GetThreadUnreadableSectors();
            if (device->Read(one.data(), firstSector + i, 1, b) && GetThreadUnreadableSectors() == before) continue;
        }
        lost[i] = true;
        m_lostSectors.push_back(firstSector + i);
    }
    return lost;
}

namespace {

// How many record positions of the range (first + 2k) lie in [low, high].
uint64_t PositionsBetween(const CFileRecordPos& range, uint64_t low, uint64_t high) {
    if (range.m_count == 0 || low > high || high < range.m_firstSector) return 0;
    const uint64_t first = range.m_firstSector;
    const uint64_t kLow = low <= first ? 0 : (low - first + 1) / 2;
    const uint64_t kHigh = std::min((high - first) / 2, range.m_count - 1);
    return kLow > kHigh ? 0 : kHigh - kLow + 1;
}

// Sector of the range's last record position, or all ones past 2^64.
uint64_t LastPosition(const CFileRecordPos& range) {
    const uint64_t k = range.m_count - 1;
    return k > (~0ull - range.m_firstSector) / 2 ? ~0ull : range.m_firstSector + 2 * k;
}

}  // namespace

uint64_t CNTFSTreeBuilder::CountUnreadRecords(uint64_t start, uint64_t end, const std::vector<bool>& delivered) const {
    if (end <= start) return 0;
    // A 1024-byte record needs two 512-byte sectors of its chunk in memory.
    const uint64_t recordSectors = CDataBase::GetInstance()->m_bytesPerSector == 512 ? 2 : 1;
    // The first and last record start each delivered chunk holds whole; the
    // chunks lie in ascending order without overlap, and so do these.
    // A sector the device gave back as zeros splits its chunk in two.
    std::vector<std::pair<uint64_t, uint64_t>> held;
    const auto hold = [&](uint64_t from, uint64_t to) {
        if (to - from >= recordSectors) held.emplace_back(from, to - recordSectors);
    };
    auto lost = m_lostSectors.begin();
    for (size_t i = 0; i < delivered.size() && i < m_chunkStarts.size() && i < m_chunkLengths.size(); ++i) {
        if (!delivered[i]) continue;
        const uint64_t c = static_cast<uint64_t>(m_chunkStarts[i]);
        const uint64_t chunkEnd = c + static_cast<uint64_t>(m_chunkLengths[i]);
        uint64_t from = c;
        while (lost != m_lostSectors.end() && *lost < c) ++lost;
        for (; lost != m_lostSectors.end() && *lost < chunkEnd; ++lost) {
            hold(from, *lost);
            from = *lost + 1;
        }
        hold(from, chunkEnd);
    }
    uint64_t unread = 0;
    for (const CFileRecordPos& area : m_areas) {
        if (area.m_count == 0) continue;
        const uint64_t last = LastPosition(area);
        uint64_t read = 0;
        auto h = std::lower_bound(held.begin(), held.end(), area.m_firstSector,
                                  [](const auto& chunk, uint64_t s) { return chunk.second < s; });
        for (; h != held.end() && h->first <= last; ++h)
            read += PositionsBetween(area, std::max(h->first, start), std::min(h->second, end - 1));
        unread += PositionsBetween(area, start, end - 1) - read;
    }
    return unread;
}

bool CNTFSTreeBuilder::RecordSector(const CFileRecordPos& range, uint64_t index, uint64_t* sector) {
    if (index > (~0ull - range.m_firstSector) / 2) return false;
    *sector = range.m_firstSector + 2 * index;
    return true;
}

void CNTFSTreeBuilder::FindFirstRecordPos(RecordCursor& cursor, uint64_t start, uint64_t end) {
    auto& it = cursor.m_range;
    uint64_t& k = cursor.m_index;
    for (; it != cursor.m_end; ++it, k = 0) {
        uint64_t s = 0;
        for (k = 0; k < it->m_count && RecordSector(*it, k, &s); ++k) {
            if (s > end) break;
            if (s >= start) return;
            // Skip straight to the first record at or past the start.
            if (start - s > 2) k += (start - s) / 2 - 1;
        }
    }
}

void CNTFSTreeBuilder::NextRecordChunk(RecordCursor& cursor, uint64_t chunkStart, uint64_t end) {
    auto& it = cursor.m_range;
    uint64_t& k = cursor.m_index;
    const uint64_t limit = std::min<uint64_t>(
        chunkStart > ~0ull - kMaxChunkSectors ? ~0ull : chunkStart + kMaxChunkSectors, end);
    while (it != cursor.m_end) {
        uint64_t s = 0;
        if (k >= it->m_count || !RecordSector(*it, k, &s)) {
            ++it;
            k = 0;
            continue;
        }
        if (s >= limit) return;
        // Jump within the range to the first position at or past the limit.
        const uint64_t jump = (limit - s + 1) / 2;
        k = (jump > it->m_count - k) ? it->m_count : k + std::max<uint64_t>(jump, 1);
    }
}

void CNTFSTreeBuilder::ReadRecordAreas(uint64_t partitionStart, uint64_t partitionLength,
                                       const std::list<CFileRecordPos>& areas, iDevice* device, iSearch* progress,
                                       int pass) {
    CDataBase* db = CDataBase::GetInstance();
    const uint64_t start = partitionStart;
    const uint64_t end = partitionLength > ~0ull - start ? ~0ull : start + partitionLength;
    const uint64_t deviceSectors = device ? device->GetSectorCount() : 0;
    if (pass == 1) {
        const size_t n = std::min<size_t>({m_chunkCount, m_chunkStarts.size(), m_chunkLengths.size()});
        std::vector<bool> delivered(n, false);
        m_lostSectors.clear();
        for (size_t i = 0; i < n; ++i) {
            if (progress) {
                const uint64_t count = ++db->m_treeProgressCount;
                const float step = db->m_treeProgressStep;
                if (step != 0.0f) {
                    progress->SetProgress(static_cast<uint64_t>(static_cast<float>(count) * step +
                                                                static_cast<float>(db->m_progressBlocks.load())),
                                          0);
                }
            }
            if (db->m_trialDone) break;
            delivered[i] = ReadRecordChunk(static_cast<uint64_t>(m_chunkStarts[i]),
                                           static_cast<uint32_t>(m_chunkLengths[i]), device);
        }
        // A trial stops at its own limits; a full build owes every record.
        // Records past the device end were never met on this device.
        if (db->m_fullTreeBuild != 0)
            m_unreadRecords = CountUnreadRecords(start, std::min(end, deviceSectors), delivered);
        return;
    }
    // Plan: chunks of up to 128 sectors starting at record positions inside
    // [S, S + L); record k of a range lies at first + 2k. The cursor skips
    // every position below the chunk it has just planned, which holds only
    // while the areas ascend: taken in another order, an area lying below
    // one before it would be passed over whole.
    m_areas.assign(areas.begin(), areas.end());
    std::sort(m_areas.begin(), m_areas.end(), [](const CFileRecordPos& a, const CFileRecordPos& b) {
        return a.m_firstSector != b.m_firstSector ? a.m_firstSector < b.m_firstSector : a.m_count < b.m_count;
    });
    RecordCursor cursor{m_areas.cbegin(), m_areas.cend(), 0};
    FindFirstRecordPos(cursor, start, end);
    while (cursor.m_range != cursor.m_end) {
        uint64_t c = 0;
        if (!RecordSector(*cursor.m_range, cursor.m_index, &c)) break;
        if (c >= deviceSectors) {
            // The rest of this range lies past the device: no chunk of it can
            // be read. A range of 2^40 records from a damaged saved scan
            // would otherwise be walked 128 sectors at a time.
            ++cursor.m_range;
            cursor.m_index = 0;
            continue;
        }
        NextRecordChunk(cursor, c, end);
        if (c < end) {
            const uint64_t n = std::min<uint64_t>(end - c, kMaxChunkSectors);
            m_chunkStarts.push_back(static_cast<int64_t>(c));
            m_chunkLengths.push_back(static_cast<int>(n));
            ++m_chunkCount;
        }
        if (c >= end) break;
    }
}

bool CNTFSTreeBuilder::ReadRecords(CTreeBuildSource* source, CSearchedPartitionInfo* partition, iDevice* device,
                                   iSearch* progress, uint64_t progressUnits) {
    m_source = source;
    m_partition = partition;
    m_device = device;
    m_progress = progress;
    m_progressUnits = progressUnits;
    if (!source || !dynamic_cast<CSearchedNTFSPartitionInfo*>(partition)) return false;
    CDataBase* db = CDataBase::GetInstance();
    m_partitionStart = partition->m_clusterBaseSector;
    m_sectorsPerCluster = partition->m_sectorsPerCluster;
    if (source->m_mftList) CollectMftInfos(partition, *source->m_mftList);
    if (db->m_fullTreeBuild == 0 && m_mftInfos.empty()) {
        db->m_trialMftFound = 0;
        db->m_trialDone = 1;
        return true;
    }
    db->m_treeProgressScale = static_cast<float>(progressUnits) / 10.0f;
    db->m_treeProgressCount = 0;
    db->m_treeProgressStep = 0.0f;
    db->m_trialDone = 0;
    db->m_trialFileCount = 0;
    m_chunkCount = 0;
    m_chunkStarts.clear();
    m_chunkLengths.clear();
    m_unreadRecords = 0;
    static const std::list<CFileRecordPos> kNoAreas;
    const auto& areas = source->m_recordAreas ? *source->m_recordAreas : kNoAreas;
    ReadRecordAreas(m_partitionStart, partition->m_sectorCount, areas, device, progress, 0);
    // No chunk or no record: the step stays 0 and no position is reported.
    db->m_treeProgressStep = m_chunkCount ? db->m_treeProgressScale.load() * 8.0f / static_cast<float>(m_chunkCount) : 0.0f;
    ReadRecordAreas(m_partitionStart, partition->m_sectorCount, areas, device, progress, 1);
    m_areas.clear();
    m_chunkStarts.clear();
    m_chunkLengths.clear();
    m_chunkCount = 0;
    const uint64_t files = CountFileInfos();
    db->m_treeProgressStep = files ? db->m_treeProgressScale.load() / static_cast<float>(files) : 0.0f;
    db->m_treeProgressCount = 0;
    if (db->m_fullTreeBuild == 0) FreeMftInfoList(m_mftInfos);
    return true;
}

CNode* CNTFSTreeBuilder::Run(CTreeBuildSource* source, CSearchedPartitionInfo* partition, iDevice* device,
                             iSearch* progress, uint64_t progressUnits, IFileContentChecker* checker) {
    m_source = source;
    m_partition = partition;
    m_device = device;
    m_progress = progress;
    m_progressUnits = progressUnits;
    m_checker = checker;
    m_root = nullptr;
    m_done = 0;
    if (!TryRunWorkerAndWait([this] { NTFSTreeBuildThread(this); }, 1)) return nullptr;
    return m_root;
}

void CNTFSTreeBuilder::NTFSTreeBuildThread(CNTFSTreeBuilder* builder) {
    // An exception leaving a worker ends the process: a build that cannot
    // get its memory fails this volume alone, with no tree (its records go
    // with the builder).
    try {
        builder->Build();
    } catch (const std::bad_alloc&) {
        builder->m_root = nullptr;
        CDataBase::GetInstance()->m_treeBuildOutOfMemory = 1;
    } catch (const std::length_error&) {
        builder->m_root = nullptr;
        CDataBase::GetInstance()->m_treeBuildOutOfMemory = 1;
    }
    builder->m_done = 1;  // the last access: the caller may destroy the builder now
}

void CNTFSTreeBuilder::Build() {
    m_root = nullptr;
    if (!ReadRecords(m_source, m_partition, m_device, m_progress, m_progressUnits)) return;
    if (CDataBase::GetInstance()->m_fullTreeBuild == 0) return;
    m_root = AssembleTree(m_partition, m_progress);
}
