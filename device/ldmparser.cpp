#include "device/ldmparser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "device/database.h"
#include "device/device.h"
#include "platform/readbuffer.h"
#include "tools/api/byteview.h"
#include "tools/api/text.h"

namespace {

// Where a PRIVHEAD may lie, tried in this order: the copy in the last sector,
// the primary copy behind an MBR, the last sector of the 1 MiB GPT metadata
// partition that starts at sector 34.
constexpr uint64_t kPrivHeadMbrSector = 6;
constexpr uint64_t kPrivHeadGptSector = 2081;

// The records of one database, parsed and linked, freed with it.
struct ParsedRecords {
    VolumeList volumes;
    ComponentList components;
    PartitionList partitions;
    DiskList disks;

    explicit ParsedRecords(const VblkList& vblks) {
        for (const tagVBLK* r : vblks) {
            if (!r || !r->valid) continue;
            switch (r->type) {
                case kVblkComponent:
                    if (auto* c = ParseComponentRecord(*r)) components.push_back(c);
                    break;
                case kVblkPartition:
                    if (auto* p = ParsePartitionRecord(*r)) partitions.push_back(p);
                    break;
                case kVblkDisk:
                case kVblkDiskGuid:
                    if (auto* d = ParseDiskRecord(*r)) disks.push_back(d);
                    break;
                case kVblkVolume:
                    if (auto* v = ParseVolumeRecord(*r)) volumes.push_back(v);
                    break;
                default:
                    break;
            }
        }
        CLdmParser::LinkRecords(volumes, components, partitions, disks);
    }
    ~ParsedRecords() {
        FreeVolumeList(&volumes);
        FreeComponentList(&components);
        FreePartitionList(&partitions);
        FreeDiskList(&disks);
    }
    ParsedRecords(const ParsedRecords&) = delete;
    ParsedRecords& operator=(const ParsedRecords&) = delete;
};

// What a copy of a database says, to tell copies apart: its records by type,
// flags and data, in the order of their bytes (where a copy stores them, and
// the block numbering, tell nothing).
using RecordSet = std::vector<std::tuple<uint8_t, uint8_t, std::vector<uint8_t>>>;

RecordSet RecordsOf(const VblkList& vblks) {
    RecordSet out;
    for (const tagVBLK* r : vblks)
        if (r && r->valid) out.emplace_back(r->type, r->flags, r->data);
    std::sort(out.begin(), out.end());
    return out;
}

// A disk's identity text from its PRIVHEAD, lower case.
std::string DiskIdentity(const uint8_t* head) {
    const char* text = reinterpret_cast<const char*>(head + PrivHeadRaw::kDiskId);
    return ToLowerAscii(std::string_view(text, strnlen(text, PrivHeadRaw::kDiskIdSize)));
}

}  // namespace

uint64_t CLdmParser::DatabaseReadSectors(uint64_t diskSectors, uint64_t databaseStart) {
    // Unsigned: a start within the last two sectors wraps and reads 2048.
    const uint64_t room = diskSectors - databaseStart - 2;
    return room < kLdmDatabaseSectors ? room : kLdmDatabaseSectors;
}

uint64_t CLdmParser::MaxDataLength(uint16_t blockCount) {
    if (blockCount == 0) return 0;
    return VblkRaw::kFirstData + uint64_t{VblkRaw::kMoreData} * (blockCount - 1u);
}

std::optional<uint64_t> CLdmParser::ReadDatabaseSequence(std::span<const uint8_t> database) {
    const ByteView db(database);
    for (uint64_t toc : {1, 2, 2045, 2046}) {
        const ByteView t = db.Sub(static_cast<size_t>(toc * kDynamicSectorSize), kDynamicSectorSize);
        if (!t.Equals(TocBlockRaw::kMagic, "TOCBLOCK") || !t.Equals(TocBlockRaw::kConfigName, "config")) continue;
        const uint64_t config = t.Be64(TocBlockRaw::kConfigStart);
        if (config >= kLdmDatabaseSectors) continue;
        const ByteView vmdb = db.Sub(static_cast<size_t>(config * kDynamicSectorSize), kDynamicSectorSize);
        if (vmdb.Equals(VmdbRaw::kMagic, "VMDB")) return vmdb.Be64(VmdbRaw::kCommittedSequence);
    }
    return std::nullopt;
}

int CLdmParser::Parse(const std::vector<CDevice*>* disks, VolumeInfoList* out) {
    if (!out) return 0;
    if (!disks) return static_cast<int>(out->size());
    for (CDevice* d : *disks)
        if (d) m_disks.push_back(d);
    // The probes of the assembled volumes read them in 512-byte sectors.
    CDataBase* db = CDataBase::GetInstance();
    const uint32_t savedBps = db->m_bytesPerSector;
    db->m_bytesPerSector = kDynamicSectorSize;
    std::vector<Database> databases;
    for (CDevice* disk : *disks) {
        if (!disk) continue;
        Database d;
        d.disk = disk;
        if (!FindPrivHead(disk, d.head.data())) continue;
        const uint64_t start = ByteView(d.head.data(), d.head.size()).Be64(PrivHeadRaw::kDatabaseStart);
        const uint64_t count = DatabaseReadSectors(disk->GetSectorCount(), start);
        d.cutShort = start > disk->GetSectorCount() || disk->GetSectorCount() - start < kLdmDatabaseSectors;
        platform::ReadBuffer buffer(static_cast<size_t>(count * kDynamicSectorSize));
        const uint64_t unreadable = GetThreadUnreadableSectors();
        if (disk->Read(buffer.data(), start, count, kDynamicSectorSize)) {
            d.whole = GetThreadUnreadableSectors() == unreadable;
            d.sequence = ReadDatabaseSequence(buffer);
            ScanVblks(buffer, &d.vblks);
        }
        databases.push_back(std::move(d));
    }
    // Each disk group by itself, in the order of its first disk.
    std::vector<bool> grouped(databases.size(), false);
    for (size_t i = 0; i < databases.size(); ++i) {
        if (grouped[i]) continue;
        std::vector<Database*> group;
        for (size_t j = i; j < databases.size(); ++j)
            if (!grouped[j] && IsSameDiskGroup(databases[i].head.data(), databases[j].head.data())) {
                grouped[j] = true;
                group.push_back(&databases[j]);
            }
        AssembleGroup(group, out);
    }
    for (Database& d : databases) FreeVblkList(&d.vblks);
    db->m_bytesPerSector = savedBps;
    return static_cast<int>(out->size());
}

void CLdmParser::AssembleGroup(const std::vector<Database*>& group, VolumeInfoList* out) {
    if (group.empty()) return;
    // A member that was away while its group changed carries an older
    // database: the group is what its newest one says. A database without a
    // sequence cannot show it is current (std::optional orders none first).
    std::optional<uint64_t> newest;
    for (const Database* d : group) newest = std::max(newest, d->sequence);
    for (const Database* d : group)
        if (d->sequence < newest) m_staleDisks.insert(d->disk);

    // The copy that describes the group: of the newest, one read whole, then
    // the one most members hold, then the one with most records (a record
    // damaged in place is lost from its copy), then by the disk's identity,
    // so that the order the disks are listed in changes nothing.
    std::vector<RecordSet> records;
    for (const Database* d : group) records.push_back(RecordsOf(d->vblks));
    size_t chosen = group.size();
    std::tuple<bool, size_t, size_t> best{};
    std::string bestId;
    for (size_t k = 0; k < group.size(); ++k) {
        if (group[k]->sequence != newest) continue;
        size_t alike = 0;
        for (size_t j = 0; j < group.size(); ++j)
            alike += group[j]->sequence == newest && records[j] == records[k] ? 1 : 0;
        const std::tuple<bool, size_t, size_t> rank{group[k]->whole, alike, records[k].size()};
        const std::string id = DiskIdentity(group[k]->head.data());
        if (chosen == group.size() || rank > best || (rank == best && id < bestId)) {
            chosen = k;
            best = rank;
            bestId = id;
        }
    }
    // Copies not known to be older (the same sequence, or none) that say
    // otherwise dispute every extent they do not describe alike; a copy cut
    // off with the end of its disk says nothing.
    m_agreed.reset();
    for (size_t k = 0; k < group.size(); ++k) {
        const Database* d = group[k];
        if (k == chosen || d->cutShort || (d->sequence && d->sequence != newest) || records[k] == records[chosen])
            continue;
        const std::set<ExtentKey> keys = ExtentKeys(d->vblks);
        if (!m_agreed) {
            m_agreed = keys;
            continue;
        }
        std::erase_if(*m_agreed, [&keys](const ExtentKey& key) { return !keys.count(key); });
    }
    ParseVblks(group[chosen]->disk, &group[chosen]->vblks, out);
    m_agreed.reset();
}

bool CLdmParser::FindPrivHead(CDevice* disk, uint8_t* buffer) {
    if (!disk || !buffer) return false;
    auto cached = m_privHeads.find(disk);
    if (cached == m_privHeads.end()) {
        std::optional<PrivHead> found;
        const uint64_t sectors = disk->GetSectorCount();
        for (uint64_t at : {sectors - 1, kPrivHeadMbrSector, kPrivHeadGptSector}) {
            PrivHead sector{};
            if (sectors == 0 || !disk->Read(sector.data(), at, 1, kDynamicSectorSize)) continue;
            if (std::memcmp(sector.data() + PrivHeadRaw::kMagic, "PRIVHEAD", 8) != 0) continue;
            found = sector;
            break;
        }
        cached = m_privHeads.emplace(disk, found).first;
    }
    if (!cached->second) return false;
    std::memcpy(buffer, cached->second->data(), PrivHeadRaw::kSize);
    return true;
}

void CLdmParser::ScanVblks(std::span<const uint8_t> buffer, VblkList* out) {
    if (!out) return;
    std::vector<ByteView> continuations;
    const size_t blocks = buffer.size() / VblkRaw::kSize;
    const size_t firstNew = out->size();
    for (size_t i = 0; i < blocks; ++i) {
        const ByteView b(buffer.data() + i * VblkRaw::kSize, VblkRaw::kSize);
        if (!b.Equals(VblkRaw::kMagic, "VBLK")) continue;
        const uint32_t group = b.Be32(VblkRaw::kGroup);
        const uint16_t number = b.Be16(VblkRaw::kBlockNumber);
        const uint16_t count = b.Be16(VblkRaw::kBlockCount);
        if (group == 0) continue;
        if (number == 0 && count >= 1) {
            const uint32_t length = b.Be32(VblkRaw::kDataLength);
            // A length from the disk sizes the record only when its blocks
            // can carry it and it fits in the database.
            if (length > MaxDataLength(count) || length > kLdmDatabaseBytes) continue;
            auto* record = new tagVBLK();
            record->sequence = b.Be32(VblkRaw::kSequence);
            record->group = group;
            record->blockNumber = number;
            record->blockCount = count;
            record->status = b.Be16(VblkRaw::kStatus);
            record->flags = b.U8(VblkRaw::kFlags);
            record->type = b.U8(VblkRaw::kType);
            record->dataLength = length;
            record->data.assign(length, 0);
            const size_t first = length < VblkRaw::kFirstData ? length : VblkRaw::kFirstData;
            b.Copy(VblkRaw::kHeaderSize, record->data.data(), first);
            out->push_back(record);
        } else if (number >= 1 && count >= 2) {
            continuations.push_back(b);
        }
    }
    // Merge: each record takes blocks 1, 2, ... of its group in scan order,
    // so blocks lying out of order leave it incomplete.
    auto it = out->begin();
    std::advance(it, static_cast<long>(firstNew));
    for (; it != out->end(); ++it) {
        tagVBLK* r = *it;
        if (r->blockCount < 2) continue;
        int64_t left = static_cast<int64_t>(r->dataLength) - static_cast<int64_t>(VblkRaw::kFirstData);
        if (left <= 0) continue;
        size_t at = VblkRaw::kFirstData;
        uint32_t next = 1;
        for (const ByteView& c : continuations) {
            if (left <= 0) break;
            if (c.Be32(VblkRaw::kGroup) != r->group || c.Be16(VblkRaw::kBlockNumber) != next) continue;
            const size_t n = left < static_cast<int64_t>(VblkRaw::kMoreData) ? static_cast<size_t>(left)
                                                                           : VblkRaw::kMoreData;
            c.Copy(VblkRaw::kMoreHeader, r->data.data() + at, n);
            at += n;
            left -= static_cast<int64_t>(n);
            ++next;
        }
        if (left > 0 || next != r->blockCount) r->valid = false;
    }
}

void CLdmParser::LinkRecords(const VolumeList& volumes, const ComponentList& components,
                             const PartitionList& partitions, const DiskList& disks) {
    // Children by parent id, in database order; each is linked once, so no
    // record can sit in two chains and every chain is as long as its list.
    std::unordered_map<uint64_t, std::vector<tagCOMPONENTINFO*>> componentsOf;
    for (tagCOMPONENTINFO* c : components) componentsOf[c->parentId].push_back(c);
    std::unordered_map<uint64_t, std::vector<tagPARTITIONINFO*>> partitionsOf;
    for (tagPARTITIONINFO* p : partitions) partitionsOf[p->parentId].push_back(p);
    std::unordered_map<uint64_t, tagDISKINFO*> diskById;
    for (tagDISKINFO* d : disks) diskById.emplace(d->id, d);  // the first of an id wins

    for (tagVOLUMEINFO* v : volumes) {
        auto cs = componentsOf.find(v->id);
        if (cs == componentsOf.end()) continue;
        for (tagCOMPONENTINFO* c : cs->second) {
            c->next = v->firstComponent;
            v->firstComponent = c;
            auto ps = partitionsOf.find(c->id);
            if (ps == partitionsOf.end()) continue;
            for (tagPARTITIONINFO* p : ps->second) {
                p->next = c->firstPartition;
                c->firstPartition = p;
                auto d = diskById.find(p->diskRecordId);
                if (d != diskById.end()) p->diskRecord = d->second;
            }
            partitionsOf.erase(ps);
        }
        componentsOf.erase(cs);
    }
}

void CLdmParser::ParseVblks(CDevice* disk, VblkList* vblks, VolumeInfoList* out) {
    if (!vblks) return;
    const ParsedRecords records(*vblks);
    if (out) AssembleVolumes(disk, records.volumes, out);
}

std::set<CLdmParser::ExtentKey> CLdmParser::ExtentKeys(const VblkList& vblks) {
    std::set<ExtentKey> keys;
    const ParsedRecords records(vblks);
    for (const tagVOLUMEINFO* v : records.volumes) {
        size_t components = 0;
        for (const tagCOMPONENTINFO* c = v->firstComponent; c && components < kLdmMaxRecords;
             c = c->next, ++components) {
            const uint64_t columns = ColumnCount(v, c);
            size_t partitions = 0;
            for (const tagPARTITIONINFO* p = c->firstPartition; p && partitions < kLdmMaxRecords;
                 p = p->next, ++partitions)
                if (p->diskRecord) keys.insert(KeyOf(v, c, columns, p));
        }
    }
    return keys;
}

uint64_t CLdmParser::ColumnCount(const tagVOLUMEINFO* v, const tagCOMPONENTINFO* c) {
    if (v->volumeType != kVolumeRaid5 && c->componentType != kComponentRaid5 &&
        c->componentType != kComponentStriped)
        return 0;
    // Columns are mapped by their place among the extents the component
    // takes: at most its partition count.
    uint64_t columns = 0;
    for (const tagPARTITIONINFO* q = c->firstPartition; q && columns < c->partitionCount && columns < kLdmMaxRecords;
         q = q->next)
        ++columns;
    return columns;
}

CLdmParser::ExtentKey CLdmParser::KeyOf(const tagVOLUMEINFO* v, const tagCOMPONENTINFO* c, uint64_t columns,
                                        const tagPARTITIONINFO* p) {
    const bool raid5 = v->volumeType == kVolumeRaid5 || c->componentType == kComponentRaid5;
    const bool byColumn = raid5 || c->componentType == kComponentStriped;
    std::string id;
    // GUID text: the same identity in either case.
    if (const tagDISKINFO* d = p->diskRecord)
        id = ToLowerAscii(std::string_view(d->diskId, strnlen(d->diskId, sizeof d->diskId)));
    const int layout = raid5 ? kComponentRaid5 : byColumn ? kComponentStriped : kComponentConcatenated;
    return {layout, byColumn ? columns : 0, byColumn ? (p->columnIndex & 0xFFFFFFFFu) : 0, id, p->start,
            p->volumeOffset, p->size};
}
