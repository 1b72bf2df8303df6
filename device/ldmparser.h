// Reads the dynamic-disk (LDM) database that every disk of a disk group
// carries, and assembles the volumes it describes into sector devices.
//
// Per disk: find the PRIVHEAD (last sector, sector 6 or sector 2081), read at
// most 1 MiB of database from where it says, join the 128-byte VBLK blocks
// into records, parse the volume, component, partition and disk records and
// link them (volume -> components -> partitions -> disk). Each complete
// volume becomes a volume device over the opened disks that hold its
// extents; a volume that another disk of its group already gave is dropped.
//
// A member disk is an opened disk of the same disk group (group GUID and
// name of its PRIVHEAD) that carries the member's identity: a disk that has
// gone to another group is no member, whatever identity it keeps. A volume
// whose database lacks the records of some members is not built; one whose
// member disks are absent beyond what its layout tolerates is built with
// those disks named (CDynamicVolumeInfo::missingDisks) and reads zeros,
// counted unreadable, where they lie.
//
// Every member carries its own copy of the group's database, numbered by the
// sequence of the change it last committed (VMDB). A member that was away
// while the group changed keeps an older copy: the group is what its newest
// copy says, and the older copies describe nothing. Such a member is stale
// (as is one whose copy tells no sequence beside copies that do): its
// extents are marked, simple, spanned and striped volumes read it as it is,
// counted doubtful, and mirrors and RAID-5 volumes take what it holds only
// where no current member gives it, counting those sectors unreadable.
//
// One copy describes the group: the newest, read whole, held by most
// members, with most records. Copies not known to be older that say otherwise (the same
// sequence, or none) do not make a second layout; the extents they do not
// describe alike are marked disputed and read counted doubtful.
//
// The database counts in 512-byte sectors; the parser is given only disks of
// 512-byte sectors. Made for one enumeration pass and then destroyed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "device/dynamicdevice.h"
#include "device/dynamicvolumeinfo.h"
#include "device/ldmrecords.h"

class CDevice;

class CLdmParser {
public:
    using PrivHead = std::array<uint8_t, PrivHeadRaw::kSize>;

    CLdmParser() = default;
    CLdmParser(const CLdmParser&) = delete;
    CLdmParser& operator=(const CLdmParser&) = delete;

    // Reads the database of every disk and appends one record per volume
    // that the newest database of its group describes to out; returns the
    // number of records in out afterwards.
    int Parse(const std::vector<CDevice*>* disks, VolumeInfoList* out);
    // The committed sequence of a database read from its start: the VMDB
    // that the first TOCBLOCK naming a "config" region points to. None when
    // no such VMDB is found.
    [[nodiscard]] static std::optional<uint64_t> ReadDatabaseSequence(std::span<const uint8_t> database);
    // The disk's PRIVHEAD, as stored (big-endian), into buffer (512 bytes).
    bool FindPrivHead(CDevice* disk, uint8_t* buffer);
    // Appends the records found in a database buffer (whole 128-byte blocks).
    void ScanVblks(std::span<const uint8_t> buffer, VblkList* out);
    // Parses and links the records of one disk, assembles its volumes into
    // out, and frees the parsed records.
    void ParseVblks(CDevice* disk, VblkList* vblks, VolumeInfoList* out);
    // Links volumes to their components, components to their partitions and
    // partitions to their disk records, in database order, new links in
    // front. Each component and partition is linked once.
    static void LinkRecords(const VolumeList& volumes, const ComponentList& components,
                            const PartitionList& partitions, const DiskList& disks);

    // Volume assembly.
    void AssembleVolumes(CDevice* disk, const VolumeList& volumes, VolumeInfoList* out);
    // Appends the component's extents, in chain order, at most its
    // partition count of them; their disks are looked for in the disk group
    // of groupHead (the PRIVHEAD of the disk whose database is read); an
    // extent on a stale disk is marked so, as is one that another copy of the
    // group's database disputes.
    void BuildExtentList(const tagVOLUMEINFO* volume, const tagCOMPONENTINFO* component, const uint8_t* groupHead,
                         ExtentList* out);
    // The opened disk of groupHead's disk group whose PRIVHEAD carries this
    // identity (compared without case), its PRIVHEAD left in buffer; null
    // when none.
    CDevice* FindDiskById(const char* diskId, const uint8_t* groupHead, uint8_t* buffer);
    // Whether two PRIVHEADs name the same disk group: GUID and name.
    [[nodiscard]] static bool IsSameDiskGroup(const uint8_t* a, const uint8_t* b);
    // Whether the database holds a record of every member the component
    // declares: its partition count, and its column count when it has one.
    [[nodiscard]] static bool IsDescribedWhole(const tagCOMPONENTINFO* component);
    IDynamicDevice* CreateVolumeDevice(const tagVOLUMEINFO* volume, DynamicVolumeDescriptor* descriptor,
                                       const ExtentList* first, const ExtentList* second);
    IDynamicDevice* MakePlexDevice(int kind, const tagCOMPONENTINFO* component,
                                   const DynamicVolumeDescriptor* descriptor, const ExtentList* list);
    // Settles the descriptor's file system (from the partition-type byte it
    // holds, then the volume's boot sector) and size.
    void DescribeVolume(int kind, DynamicVolumeDescriptor* descriptor, const ExtentList* list);
    bool IsDuplicateVolume(IDynamicDevice* device, const VolumeInfoList* out);
    void FindDriveLetter(IDynamicDevice* device, const tagVOLUMEINFO* volume, CDynamicVolumeInfo* info);
    // Whether a member disk still carries the mark of a dynamic disk: a first
    // GPT entry named "LDM metadata partition", or an MBR entry of type 0x42.
    static bool IsStillDynamicDisk(CDevice* disk);

    // Sectors of database read from a disk of diskSectors sectors whose
    // database starts at databaseStart: up to two sectors before the end, at
    // most 2048.
    [[nodiscard]] static uint64_t DatabaseReadSectors(uint64_t diskSectors, uint64_t databaseStart);
    // The largest data length a record of blockCount blocks can carry.
    [[nodiscard]] static uint64_t MaxDataLength(uint16_t blockCount);

    // Where a partition's sectors lie on the volume it belongs to: its disk,
    // start, size and offset, and for striped and RAID-5 layouts its column
    // among how many. Two copies of a database read the extent alike when
    // they give it the same key.
    using ExtentKey = std::tuple<int, uint64_t, uint64_t, std::string, uint64_t, uint64_t, uint64_t>;
    [[nodiscard]] static ExtentKey KeyOf(const tagVOLUMEINFO* volume, const tagCOMPONENTINFO* component,
                                         uint64_t columns, const tagPARTITIONINFO* partition);
    // The columns of a striped or RAID-5 component (0 for others).
    [[nodiscard]] static uint64_t ColumnCount(const tagVOLUMEINFO* volume, const tagCOMPONENTINFO* component);
    // The keys of every extent a database's records describe.
    [[nodiscard]] static std::set<ExtentKey> ExtentKeys(const VblkList& vblks);

private:
    // One disk's database as read.
    struct Database {
        CDevice* disk = nullptr;
        PrivHead head{};
        std::optional<uint64_t> sequence;  // none when no VMDB was found
        bool whole = false;                // read without an unreadable sector
        // The disk ends before its database does: copied or imaged in part,
        // its copy went with the cut. It tells nothing of the group, and
        // disputes nothing the others describe.
        bool cutShort = false;
        VblkList vblks;
    };
    // Marks the group's stale disks and assembles the volumes of the copy of
    // its database that describes it, the others disputing what they do not
    // describe alike.
    void AssembleGroup(const std::vector<Database*>& group, VolumeInfoList* out);

    // Puts a component's extents in member order: by column, then volume
    // offset, for striped and RAID-5 layouts; by volume offset otherwise.
    static void OrderExtents(ExtentList* list, bool byColumn);

    std::vector<CDevice*> m_disks;  // not owned
    // PRIVHEADs read in this pass; a disk's does not change meanwhile.
    std::map<CDevice*, std::optional<PrivHead>> m_privHeads;
    // Disks whose database is older than another of their group's.
    std::set<CDevice*> m_staleDisks;
    // While a group's volumes are assembled: the extents every other copy of
    // its database not known to be older describes alike; none when every
    // such copy says what the one read says.
    std::optional<std::set<ExtentKey>> m_agreed;
};
