// A physical disk, opened read-only through the platform layer. Disk number n
// is the n-th entry of the platform's sorted disk list (0 to 19).
//
// A device stands for the one disk it first opened, for its whole life: it
// opens again only onto that disk (same node, kernel disk sequence, size and
// descriptor), whatever number the disk has by then. Closed, or once the disk
// is gone, it keeps its sizes and its reads fail as unreadable sectors do:
// zeros, counted. Reads may run on other threads while the enumeration worker
// closes or opens the device: each read keeps the descriptor it started with.
//
// A card swapped in a reader keeps the node, and the descriptor then reads
// the new card. So the device keeps a few sectors as the disk first gave them
// (its table, its volumes' boot sectors); opening again, and the check made
// before a recovery, a preview or a thumbnail reads, compare them, the disk
// sequence and the size with what the descriptor reads now. The same disk
// put back gets a new sequence: then no kept sector that reads may differ,
// half of them at least (rounded down) must read, and something that reads
// must hold a byte that is not zero (two blank cards look alike), for the
// device to take it back. A sector that cannot be read (a failing card
// loses one now and then) proves nothing either way. A device let go is looked at again before the next recovery, preview
// or thumbnail, and reads from its disk again when the disk is back at its
// path.
//
// Writing files elsewhere (a camera, another computer) leaves the table and
// the boot sectors as they were, so a result also has the device keep a
// digest of what it was built from (a FAT, its folders, file records, some
// files' first sectors). Those digests are read again only under a new
// sequence, once, when the disk may be another: the same card written to
// meanwhile is another disk, one only mounted and read is not (the bytes its
// file system rewrites then are left out of each digest). Each digest is
// kept and compared in 4 KiB pieces: a piece that cannot be read is unknown,
// one that reads otherwise makes the disk another, and half the pieces of
// each digest at least (rounded down) must read as they were.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/idevice.h"
#include "device/storagedescriptor.h"
#include "platform/disks.h"

// A run of a disk's sectors, a part of one digest witness.
struct WitnessExtent {
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    friend bool operator==(const WitnessExtent&, const WitnessExtent&) = default;
};

// Bytes a witness leaves out, counted over its extents' bytes end to end:
// length bytes at offset, and when stride is not 0 again every stride bytes
// after it. What a file system rewrites on the same disk while it is only
// mounted and read tells nothing of which disk it is.
struct WitnessSkip {
    uint32_t stride = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    friend bool operator==(const WitnessSkip&, const WitnessSkip&) = default;
};

// The state flags of a FAT or exFAT boot sector: Linux sets them while the
// volume is mounted (offset 37 on FAT12/16, 65 on FAT32, 106-107 on exFAT)
// and clears them when it is unmounted. Left out of every witness of a boot
// sector, of a listed volume as of a found one.
inline constexpr WitnessSkip kMountedStateBytes[] = {{0, 37, 1}, {0, 65, 1}, {0, 106, 2}};

// What a disk says of its shape. Linux reports no real cylinders: the geometry
// is a conventional 255 x 63 one over the true sector count.
struct DiskGeometry {
    uint64_t cylinders = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
};

class CDevice : public iDevice {
public:
    static constexpr int kMaxDiskNumber = 19;
    static constexpr size_t kMaxWitnesses = 8;
    // Bytes all digest witnesses of one disk may cover; the oldest go first.
    static constexpr uint64_t kMaxDigestBytes = 96ull << 20;

    explicit CDevice(int diskNumber);
    // Disk n as the enumerator has just listed it, opened at once.
    CDevice(int diskNumber, const platform::DiskInfo& info);
    ~CDevice() override;

    bool Read(void* buffer, uint64_t firstSector, uint64_t sectorCount, uint32_t bytesPerSector) override;
    uint64_t GetSectorCount() override;
    // The first time, disk n of the list; afterwards only the disk first
    // opened, when it is still behind its path.
    bool Open() override;
    // Lets go of the descriptor; it closes once no read holds it.
    bool Close() override;
    // The enumerator's check at each listing: whether the disk listed now
    // as number n at this device's path is the disk this device read. Then
    // the device opens it afresh under that number and answers true;
    // otherwise it stays closed and answers false. A device that never
    // opened takes whatever disk is listed, and answers true.
    bool Reopen(int diskNumber, const platform::DiskInfo& info);
    // Keeps what the disk holds at this sector now (each sector once, at
    // most kMaxWitnesses), to tell it later from another disk in its place;
    // the state flags a FAT or exFAT driver sets while mounted are left out.
    // A sector that cannot be read is not kept.
    void KeepWitness(uint64_t sector);
    // Keeps a digest of what the disk holds at these sectors now, less the
    // skipped bytes, as one witness: what a result was built from. It is
    // compared with the disk only under a new disk sequence (see above).
    // The same extents kept again replace the older digest. A piece that
    // cannot be read now is kept as unknown. False, and nothing kept, when
    // no piece can be read, a sector lies past the disk's end, or the
    // extents cover more than kMaxDigestBytes.
    bool KeepDigestWitness(std::vector<WitnessExtent> extents, std::vector<WitnessSkip> skips);
    // Whether the device reads the disk first opened: the same node and
    // size, and the same bytes at every kept sector that can be read now (one
    // that cannot proves nothing either way; under a new disk sequence enough
    // of them, and of every digest witness, must read and be found the same,
    // see above; a medium found to be another is not read again). When it
    // does not, the device lets go of it: its reads give zeros, counted, and
    // it opens again only onto the disk it first read. A device let go (closed) takes the disk back when it is
    // listed at its path again and passes the same test.
    bool ConfirmMedium();
    // The check between the files of a long recovery: one query of the disk
    // sequence; only when it changed, ConfirmMedium. A device let go already
    // has nothing to check, and stays let go until the next ConfirmMedium.
    void Recheck();
    // How often a medium change was seen on this disk (a new disk sequence,
    // another disk at its node, the disk gone), by any thread: what was read
    // across a change is in doubt, whatever is back now.
    [[nodiscard]] uint64_t GetMediumChanges() const { return m_mediumChanges.load(); }

    [[nodiscard]] bool IsOpen() const;
    [[nodiscard]] int GetDiskNumber() const;
    bool GetGeometry(DiskGeometry* geometry);
    bool GetDescriptor(StorageDescriptor* descriptor);

    // errno of the last failed open (EACCES when the user may not read disks).
    [[nodiscard]] int GetOpenError() const { return m_openError.load(); }
    [[nodiscard]] const std::string& GetPath() const { return m_info.path; }
    // What the disk first opened is, kept from that open on: a block
    // device's number, or an image file's file system and inode. Empty for
    // a device that never opened.
    [[nodiscard]] std::optional<platform::DiskIdentity> GetIdentity() const { return m_identity; }
    // The file behind a loop device, as sysfs named it when the disk was
    // listed; empty for any other disk.
    [[nodiscard]] const std::string& GetBackingFile() const { return m_info.backingFile; }
    // Sectors that could not be read and were given back as zeros.
    [[nodiscard]] uint64_t GetUnreadableSectors() const { return m_unreadableSectors; }
    // Size of the disk in bytes (0 when unknown).
    [[nodiscard]] uint64_t GetSizeBytes();

    // The disk's own sector size, found with its sector count.
    uint32_t m_bytesPerSector = 0;

private:
    // A first open: keeps the handle and what it reads, and finds the size.
    bool Attach(const platform::DiskHandle& handle);
    // Opens the disk listed as number n when it is the disk first read.
    bool OpenIfSameDisk(int diskNumber, const platform::DiskInfo& info);
    // A device let go: opens its disk again when it is listed at its path
    // and is the disk first read.
    bool TakeBack();
    // Whether handle, whose descriptor now reads as `now`, reads the disk
    // first opened.
    bool IsSameDisk(const platform::DiskIdentity& now, const platform::DiskHandle& handle) const;
    void SetHandle(platform::DiskHandle handle);
    // A copy: the descriptor stays open while the copy lives.
    [[nodiscard]] platform::DiskHandle Handle() const;
    bool QuerySize();
    // Reads one run; on an I/O error retries sector by sector, zero-filling the
    // sectors that fail. False only when nothing at all could be read.
    bool ReadRun(const platform::DiskHandle& handle, uint8_t* out, uint64_t byteOffset, uint64_t bytes,
                 uint32_t bps);
    void CountUnreadable(uint64_t sectors);
    // Whether the kept sectors read through handle are as they were, those
    // that cannot be read left out. Strict: the digest witnesses too, half
    // at least of the kept sectors and of each digest's pieces read and
    // found the same, and a byte that is not zero among them.
    bool WitnessesMatch(const platform::DiskHandle& handle, bool strict) const;

    // A sector as the disk first gave it.
    struct Witness {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    // What a piece of a digest witness held when it was kept.
    enum class Piece : uint8_t { Unread, Blank, Holds };
    // Sectors a result was built from, as a digest of each of their pieces
    // (4 KiB of an extent, the last shorter), in order.
    struct DigestWitness {
        std::vector<WitnessExtent> extents;
        std::vector<WitnessSkip> skips;
        uint64_t bytes = 0;
        std::vector<uint64_t> digests;
        std::vector<Piece> pieces;
        size_t piecesRead = 0;  // not Unread
    };

    std::atomic<int> m_diskNumber;
    platform::DiskInfo m_info;
    mutable std::mutex m_handleLock;
    platform::DiskHandle m_handle;                    // guarded by m_handleLock
    std::optional<platform::DiskIdentity> m_identity;  // of the disk first opened
    // The disk sequence under which the disk was last found to be that disk.
    std::atomic<uint64_t> m_confirmedSequence{0};
    std::atomic<uint64_t> m_mediumChanges{0};
    std::atomic<int> m_openError{0};
    uint64_t m_sectorCount = 0;
    uint64_t m_sizeBytes = 0;
    std::atomic<uint64_t> m_unreadableSectors{0};
    mutable std::mutex m_witnessLock;
    std::vector<Witness> m_witnesses;  // guarded by m_witnessLock
    std::vector<DigestWitness> m_digests;  // guarded by m_witnessLock, oldest first
    // The last medium refused by its contents (found other, or too little
    // of it read to tell): the same medium (same sequence) is not read
    // again at every look.
    mutable std::optional<platform::DiskIdentity> m_refused;  // guarded by m_witnessLock
};

// Unreadable sectors met on any disk since start-up.
uint64_t GetTotalUnreadableSectors();
// Those met by reads on the calling thread: what a caller compares before and
// after a read of its own, whatever other threads read meanwhile (a scan reads
// its next block on a thread of its own).
uint64_t GetThreadUnreadableSectors();
// Those of them on the calling thread that no disk could give because the
// disk read is not there: gone, or let go since another disk stands in its
// place. A person can put that disk back; a damaged one, never.
uint64_t GetThreadAbsentSectors();
// The disks a device reads: itself, the disk under a window, or the members
// of a dynamic volume. Empty for a device over no disk (memory, a file of
// tests).
std::vector<CDevice*> DisksUnder(iDevice* device);
// Before the reads of a recovery, a preview or a thumbnail: every disk the
// device reads (itself, the disk under a window, the members of a dynamic
// volume) confirms it is still the disk first read, or takes it back when it
// was let go and is there again (CDevice::ConfirmMedium). False when one is
// not; from then on its reads give zeros, counted. A device with no disk
// under it has nothing to confirm.
bool ConfirmDisksUnder(iDevice* device);
// Between the files of a long recovery: each of those disks still held
// checks its disk sequence (CDevice::Recheck). Returns their count of
// medium changes (MediumChangesUnder): one that grew while a file was read
// means the file may hold another disk's bytes; unless the disk first read
// is back, the reads after it give zeros, counted.
uint64_t RecheckDisksUnder(iDevice* device);
// The medium changes seen on those disks so far, by any thread.
uint64_t MediumChangesUnder(iDevice* device);
// A digest witness (CDevice::KeepDigestWitness) of sectors of the device as
// a scan reads it, in bytesPerSector units: a disk, or a window of one (a
// partition, an unallocated area). False when no one disk lies under it (a
// dynamic volume), its sectors are of another size, or the disk kept nothing.
bool KeepDigestWitnessUnder(iDevice* device, uint32_t bytesPerSector, std::vector<WitnessExtent> extents,
                            std::vector<WitnessSkip> skips);
// Sectors a device above the disks gave back as zeros because no disk could
// give them (a dynamic volume's missing member), added to the same count.
void AddUnreadableSectors(uint64_t count);
