#include "device/ldmparser.h"

#include <cstring>
#include <optional>
#include <unordered_map>

#include "device/database.h"
#include "device/device.h"
#include "platform/readbuffer.h"
#include "tools/api/byteview.h"

namespace {

// Where a PRIVHEAD may lie, tried in this order: the copy in the last sector,
// the primary copy behind an MBR, the last sector of the 1 MiB GPT metadata
// partition that starts at sector 34.
constexpr uint64_t kPrivHeadMbrSector = 6;
constexpr uint64_t kPrivHeadGptSector = 2081;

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
    struct Database {
        CDevice* disk = nullptr;
        PrivHead head{};
        std::optional<uint64_t> sequence;  // none when no VMDB was found
        VblkList vblks;
    };
    std::vector<Database> databases;
    for (CDevice* disk : *disks) {
        if (!disk) continue;
        Database d;
        d.disk = disk;
        if (!FindPrivHead(disk, d.head.data())) continue;
        const uint64_t start = ByteView(d.head.data(), d.head.size()).Be64(PrivHeadRaw::kDatabaseStart);
        const uint64_t count = DatabaseReadSectors(disk->GetSectorCount(), start);
        platform::ReadBuffer buffer(static_cast<size_t>(count * kDynamicSectorSize));
        if (disk->Read(buffer.data(), start, count, kDynamicSectorSize)) {
            d.sequence = ReadDatabaseSequence(buffer);
            ScanVblks(buffer, &d.vblks);
        }
        databases.push_back(std::move(d));
    }
    // A member that was away while its group changed carries an older
    // database: the group is what its newest one says. A database without a
    // sequence cannot show it is current (std::optional orders none first).
    for (const Database& d : databases)
        for (const Database& other : databases)
            if (d.sequence < other.sequence && IsSameDiskGroup(d.head.data(), other.head.data())) {
                m_staleDisks.insert(d.disk);
                break;
            }
    for (Database& d : databases) {
        if (!m_staleDisks.count(d.disk)) ParseVblks(d.disk, &d.vblks, out);
        FreeVblkList(&d.vblks);
    }
    db->m_bytesPerSector = savedBps;
    return static_cast<int>(out->size());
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
    VolumeList volumes;
    ComponentList components;
    PartitionList partitions;
    DiskList disks;
    for (const tagVBLK* r : *vblks) {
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
    LinkRecords(volumes, components, partitions, disks);
    if (out) AssembleVolumes(disk, volumes, out);
    FreeVolumeList(&volumes);
    FreeComponentList(&components);
    FreePartitionList(&partitions);
    FreeDiskList(&disks);
}
