// Compressed and encrypted NTFS files.
//
// Compressed: the runs are cut into pieces of 16-cluster compression units.
// A unit is plain (16 real clusters, or the file's last partial unit),
// sparse (16 clusters of hole), or compressed (real clusters holding LZNT1
// data, filled up to 16 clusters by a hole). Every unit but the file's last
// produces exactly 16 clusters of output, whatever its data decodes to, so
// each unit lands at its own offset.
//
// Encrypted: Linux has no raw encrypted-file import. What RecoverFile wrote
// (backup header, $EFS stream, ciphertext) is turned into the raw-import
// stream and saved as "<name>.efsraw" beside the other files, for a Windows
// machine that holds the key; the intermediate target goes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "filesystem/datarunlist.h"
#include "platform/files.h"
#include "platform/outputdir.h"
#include "platform/readbuffer.h"
#include "recovery/efsbackupheader.h"
#include "recovery/filedatawriter.h"
#include "recovery/lznt1.h"

namespace {

// Compressed files are only read from 512-byte sectors with clusters of at
// most 8 sectors: a 16-cluster unit then fits 64 KiB.
constexpr uint32_t kCompressedSectorBytes = 512;
constexpr int kMaxCompressedSectorsPerCluster = 8;
constexpr uint64_t kMaxUnitBytes = 65536;
constexpr uint64_t kSectorsPerRead = 128;
// Clusters of one piece: full units only, within the int field.
constexpr int64_t kMaxPieceClusters =
    (std::numeric_limits<int>::max() / kCompressionUnitClusters) * kCompressionUnitClusters;
// No NTFS file spans more clusters than this (2^40 clusters is 512 TiB even
// at 512-byte clusters); a run list beyond it is corrupt and cut there.
constexpr int64_t kMaxFileClusters = int64_t{1} << 40;
// A cluster number that lies outside every device: a run whose start cannot
// be computed is kept in place but never read.
constexpr int64_t kUnplacedLcn = std::numeric_limits<int64_t>::max();

// The $EFS stream is read into 64 KiB; a longer one is not used.
constexpr uint32_t kMaxEfsStreamBytes = 65536;
// Numbered names "<name>_NNN.efsraw" tried after "<name>.efsraw".
constexpr int kMaxEfsRawNumbers = 100000;

// The EFS context the import callback reads from: the stream file and the
// progress callback to keep pumping.
struct EfsImportContext {
    int fd = -1;
    IFileRecoverCallback* callback = nullptr;
};

// Reads exactly length bytes at offset from fd, or fewer at its end; -1 on failure.
int64_t ReadAt(int fd, uint64_t offset, void* buffer, size_t length) {
    if (platform::SeekFile(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return -1;
    size_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (done < length) {
        const int64_t n = platform::ReadFile(fd, out + done, length - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// The sizes the unit buffers are made for; every step checks them itself,
// since each reads m_bytesPerSector bytes per sector into those buffers.
bool UnitGeometryFits(uint32_t bytesPerSector, int sectorsPerCluster) {
    return bytesPerSector == kCompressedSectorBytes && sectorsPerCluster > 0 &&
           sectorsPerCluster <= kMaxCompressedSectorsPerCluster;
}

// "<name>.efsraw", then "<name>_000.efsraw", "<name>_001.efsraw", ...
std::string EfsRawName(const std::string& name, int number) {
    if (number < 0) return SafeNameWithSuffix(name, ".efsraw");
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "_%03d.efsraw", number);
    return SafeNameWithSuffix(name, suffix);
}

}  // namespace

bool CFileDataWriter::BuildCompressUnits(IDataRunList* runs, std::vector<tagCompressDataRun>* pieces) {
    if (!pieces) return true;
    pieces->clear();
    if (!runs) return true;
    std::vector<tagCompressDataRun> pending;  // pieces of the unit being filled
    int64_t room = kCompressionUnitClusters;
    int64_t total = 0;
    const auto flush = [&](int type) {
        for (tagCompressDataRun& p : pending) {
            p.type = type;
            pieces->push_back(p);
        }
        pending.clear();
    };
    for (DataRun* run = runs->First(); run; run = runs->Next()) {
        if (!PumpCallback()) return false;
        if (run->m_length <= 0 || total >= kMaxFileClusters) continue;
        const int64_t runLength = std::min(run->m_length, kMaxFileClusters - total);
        total += runLength;
        const bool hole = run->m_start == -1;
        // LCN of the cluster `offset` clusters into the run; a start that is
        // negative (but not a hole) or overflows is never read.
        const auto lcnAt = [&](int64_t offset) -> int64_t {
            if (hole) return -1;
            if (run->m_start < 0 || run->m_start > std::numeric_limits<int64_t>::max() - offset) return kUnplacedLcn;
            return run->m_start + offset;
        };
        int64_t len = runLength;
        while (len >= room) {
            if (room == kCompressionUnitClusters) {
                // Whole units of one run: one plain or sparse piece for all of
                // them, so that a long run costs one piece, not one per unit.
                const int64_t clusters = std::min(len - len % kCompressionUnitClusters, kMaxPieceClusters);
                pieces->push_back({lcnAt(runLength - len), static_cast<int>(clusters),
                                   hole ? COMPRESS_PIECE_SPARSE : COMPRESS_PIECE_PLAIN});
                len -= clusters;
                continue;
            }
            // The rest of a started unit. A hole completes a compressed unit
            // (its data sits in the pending pieces); real clusters make the
            // whole unit plain.
            const int type = hole ? COMPRESS_PIECE_COMPRESSED : COMPRESS_PIECE_PLAIN;
            flush(type);
            pieces->push_back({lcnAt(runLength - len), static_cast<int>(room), type});
            len -= room;
            room = kCompressionUnitClusters;
        }
        if (len > 0) {
            pending.push_back({lcnAt(runLength - len), static_cast<int>(len), COMPRESS_PIECE_PLAIN});
            room -= len;
        }
    }
    // A final partial unit is copied as it stands.
    flush(COMPRESS_PIECE_PLAIN);
    return true;
}

RecoverResult CFileDataWriter::WriteCompressUnits(int targetFd, const std::vector<tagCompressDataRun>& pieces,
                                                  uint64_t fileSize) {
    if (!UnitGeometryFits(m_bytesPerSector, m_sectorsPerCluster)) {
        if (m_reason.empty()) m_reason = "compressed file with an unsupported cluster or sector size";
        return RECOVER_SKIPPED;
    }
    uint64_t due = fileSize;
    for (size_t i = 0; i < pieces.size() && due > 0;) {
        const tagCompressDataRun& piece = pieces[i];
        size_t used = 1;
        uint64_t written = 0;
        switch (piece.type) {
            case COMPRESS_PIECE_PLAIN: written = CopyPlainRun(targetFd, piece, due); break;
            case COMPRESS_PIECE_COMPRESSED: written = DecompressUnit(targetFd, pieces, i, due, &used); break;
            case COMPRESS_PIECE_SPARSE: written = WriteSparseRun(targetFd, piece, due); break;
            default: NoteIncomplete("unknown compression piece"); break;
        }
        if (m_writeFailed) return m_destinationFull ? RECOVER_ABORTED : RECOVER_SKIPPED;
        due -= std::min(due, written);
        if (!ReportBytes(written)) return RECOVER_ABORTED;
        i += std::max<size_t>(used, 1);
    }
    if (due > 0) NoteIncomplete("extents end before the file size");
    return m_incomplete ? RECOVER_SKIPPED : RECOVER_OK;
}

uint64_t CFileDataWriter::DecompressUnit(int targetFd, const std::vector<tagCompressDataRun>& pieces, size_t first,
                                         uint64_t bytesDue, size_t* consumed) {
    if (consumed) *consumed = 1;
    if (first >= pieces.size() || !UnitGeometryFits(m_bytesPerSector, m_sectorsPerCluster)) return 0;
    const uint64_t clusterBytes = static_cast<uint64_t>(m_sectorsPerCluster) * kCompressedSectorBytes;
    const uint64_t unitBytes = kCompressionUnitClusters * clusterBytes;  // at most 64 KiB

    const platform::ReadBlock input = platform::MakeReadBlock(kMaxUnitBytes);
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[kMaxUnitBytes]);
    if (!input || !output) {
        NoteIncomplete("out of memory");
        return 0;
    }

    // The unit's pieces: consecutive compressed pieces up to 16 clusters.
    // Data pieces are read one after another into the unit buffer, never
    // past it whatever the pieces claim; holes hold no data.
    size_t i = first;
    int64_t clusters = 0;
    uint64_t bytesRead = 0;
    bool data = false;
    while (i < pieces.size() && pieces[i].type == COMPRESS_PIECE_COMPRESSED && clusters < kCompressionUnitClusters) {
        const tagCompressDataRun& p = pieces[i++];
        const int64_t count = std::max(p.clusterCount, 0);
        clusters += count;
        if (p.lcn <= 0 || count == 0) continue;
        data = true;
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(count), (unitBytes - bytesRead) / clusterBytes);
        if (take == 0) continue;
        uint64_t sector = 0;
        uint64_t sectors = 0;
        if (RunToSectors(p.lcn, take, &sector, &sectors)) {
            ReadSectors(input.get() + bytesRead, sector, sectors);
        } else {
            std::memset(input.get() + bytesRead, 0, take * clusterBytes);
            NoteIncomplete("extent outside the source device");
        }
        bytesRead += take * clusterBytes;
    }
    if (consumed) *consumed = std::max<size_t>(i - first, 1);

    if (!data) {
        // Only holes (a sparse unit split between two runs): as many zeros.
        const uint64_t holeClusters = static_cast<uint64_t>(std::min<int64_t>(clusters, kCompressionUnitClusters));
        const uint64_t zeros = std::min(bytesDue, holeClusters * clusterBytes);
        return WriteZeros(targetFd, zeros) ? zeros : 0;
    }
    const uint64_t n = std::min(bytesDue, unitBytes);
    // Zeros after what the unit holds or decodes to.
    std::memset(input.get() + bytesRead, 0, unitBytes - bytesRead);
    const uint8_t* bytes = input.get();
    if (input[0] != 0 || input[1] != 0) {
        const Lznt1UnitResult r = Lznt1DecodeUnit(std::span<const uint8_t>(input.get(), bytesRead),
                                                  std::span<uint8_t>(output.get(), unitBytes));
        if (r.m_malformedChunks) NoteIncomplete("damaged compressed data");
        std::memset(output.get() + r.m_produced, 0, unitBytes - r.m_produced);
        bytes = output.get();
    }
    // A zero first header: the unit holds its bytes unchanged. Either way the
    // unit is written whole (zeros after what it decoded to), so the next
    // unit lands at its offset.
    return WriteAll(targetFd, bytes, static_cast<size_t>(n)) ? n : 0;
}

uint64_t CFileDataWriter::CopyPlainRun(int targetFd, const tagCompressDataRun& piece, uint64_t bytesDue) {
    if (piece.clusterCount <= 0 || !UnitGeometryFits(m_bytesPerSector, m_sectorsPerCluster)) return 0;
    const uint32_t bps = kCompressedSectorBytes;
    const uint64_t sectorsInPiece = static_cast<uint64_t>(piece.clusterCount) * static_cast<uint64_t>(m_sectorsPerCluster);
    const uint64_t n = std::min(bytesDue, sectorsInPiece * bps);
    uint64_t first = 0;
    uint64_t sectors = 0;
    if (!RunToSectors(piece.lcn, static_cast<uint64_t>(piece.clusterCount), &first, &sectors)) {
        // A hole in a partial unit reads as zeros; anything else that cannot
        // be placed on the device keeps its place as zeros.
        if (piece.lcn != -1) NoteIncomplete("extent outside the source device");
        return WriteZeros(targetFd, n) ? n : 0;
    }
    const platform::ReadBlock buffer = platform::MakeReadBlock(kSectorsPerRead * bps);
    if (!buffer) {
        NoteIncomplete("out of memory");
        return 0;
    }
    uint64_t written = 0;
    for (uint64_t done = 0; done < sectors && written < n;) {
        const uint64_t count = std::min(kSectorsPerRead, sectors - done);
        ReadSectors(buffer.get(), first + done, count);
        const uint64_t part = std::min<uint64_t>(n - written, count * bps);
        if (!WriteAll(targetFd, buffer.get(), static_cast<size_t>(part))) return written;
        written += part;
        done += count;
    }
    return written;
}

uint64_t CFileDataWriter::WriteSparseRun(int targetFd, const tagCompressDataRun& piece, uint64_t bytesDue) {
    if (piece.clusterCount <= 0 || !UnitGeometryFits(m_bytesPerSector, m_sectorsPerCluster)) return 0;
    const uint64_t bytes = static_cast<uint64_t>(piece.clusterCount) * static_cast<uint64_t>(m_sectorsPerCluster) *
                           kCompressedSectorBytes;
    const uint64_t n = std::min(bytesDue, bytes);
    // A hole of the output where the destination supports it.
    return WriteZeros(targetFd, n) ? n : 0;
}

bool CFileDataWriter::WriteEfsPrefix(int targetFd, const uint8_t* efsStream, uint32_t efsLength) {
    if (!efsStream || efsLength == 0 || efsLength > kMaxEfsStreamBytes) return false;
    CEfsBackupHeader header;
    header.Init();
    header.SetEfsStreamBytes(efsLength);
    return WriteAll(targetFd, header.m_bytes.data(), header.m_bytes.size()) &&
           WriteAll(targetFd, efsStream, efsLength);
}

bool CFileDataWriter::ImportEFS(RecoverTarget& target, uint64_t fileSize) {
    m_efsRawWritten = false;
    if (target.fd < 0 || target.dirFd < 0) return false;

    // What RecoverFile wrote: backup header, $EFS stream, ciphertext.
    CEfsBackupHeader header;
    if (ReadAt(target.fd, 0, header.m_bytes.data(), header.m_bytes.size()) !=
        static_cast<int64_t>(header.m_bytes.size()))
        return false;
    const std::optional<uint32_t> efsLength = CEfsBackupHeader::ParseEfsStreamBytes(header.m_bytes);
    if (!efsLength || *efsLength == 0 || *efsLength > kMaxEfsStreamBytes) return false;
    const platform::ReadBlock block = platform::MakeReadBlock(CEfsBlockHeader::kMaxBlockBytes);
    if (!block) return false;

    std::string tempName;
    const int tempFd = platform::CreateTempFileIn(target.dirFd, ".efsraw-", &tempName);
    if (tempFd < 0) {
        if (m_reason.empty()) m_reason = "temporary file for the encrypted file cannot be made";
        return false;
    }
    bool ok = WriteAll(tempFd, header.m_bytes.data(), header.m_bytes.size());
    if (ok) {
        ok = ReadAt(target.fd, header.m_bytes.size(), block.get(), *efsLength) == static_cast<int64_t>(*efsLength) &&
             WriteAll(tempFd, block.get(), *efsLength);
    }
    if (ok) {
        CEfsStreamHeader stream;
        stream.Init();
        ok = WriteAll(tempFd, stream.m_bytes.data(), stream.m_bytes.size());
    }
    // The ciphertext in blocks of 64 KiB, each behind its block header.
    uint64_t offset = header.m_bytes.size() + *efsLength;
    uint64_t fileLeft = fileSize;
    for (uint32_t index = 0; ok; ++index) {
        const int64_t got = ReadAt(target.fd, offset, block.get(), CEfsBlockHeader::kMaxBlockBytes);
        if (got < 0) {
            ok = false;
            if (m_reason.empty()) m_reason = "encrypted data cannot be read back";
            break;
        }
        if (got == 0) break;
        const auto n = static_cast<uint32_t>(got);
        CEfsBlockHeader blockHeader;
        blockHeader.Init(index, n, fileLeft);
        ok = WriteAll(tempFd, blockHeader.m_bytes.data(), blockHeader.m_bytes.size()) &&
             WriteAll(tempFd, block.get(), n);
        fileLeft -= std::min<uint64_t>(fileLeft, n);
        offset += n;
        if (ok && !PumpCallback()) ok = false;
        if (n < CEfsBlockHeader::kMaxBlockBytes) break;
    }
    // Like every recovered file: owned by the destination folder's owner
    // when this runs as root.
    if (ok) platform::GiveOwnerOfFolder(tempFd, target.dirFd);
    platform::CloseFile(tempFd);

    // Saved under its own name, never over anything that exists.
    if (ok) {
        ok = false;
        for (int number = -1; number < kMaxEfsRawNumbers; ++number) {
            const std::string name = EfsRawName(target.name, number);
            const int err = platform::RenameNoReplace(target.dirFd, tempName, name);
            if (err == EEXIST) continue;
            if (err == 0) {
                ok = true;
                m_efsRawName = name;
            } else if (m_reason.empty()) {
                m_reason = "encrypted file: raw stream cannot be named";
            }
            break;
        }
    }
    if (!ok) {
        platform::RemoveFileAt(target.dirFd, tempName);
        return false;
    }
    // The intermediate file under the real name is not the user's file.
    platform::RemoveFileAt(target.dirFd, target.name);
    m_targetRemoved = true;
    m_efsRawWritten = true;
    return true;
}

int CFileDataWriter::EfsImportCallback(uint8_t* buffer, void* context, uint32_t* length) {
    if (!length) return 0;
    auto* ctx = static_cast<EfsImportContext*>(context);
    if (!buffer || !ctx || ctx->fd < 0) {
        *length = 0;
        return 0;
    }
    // The import cannot be cancelled halfway: the answer is not honoured.
    if (ctx->callback) (void)ctx->callback->Pump();
    const int64_t n = platform::ReadFile(ctx->fd, buffer, *length);
    *length = n > 0 ? static_cast<uint32_t>(n) : 0;
    return 0;
}
