// The content check a tree build asks for: an NTFS trial build checks a file
// of a known type, a FAT build the candidate first clusters of a deleted file
// whose high half may be lost. It sits on this floor, below the controllers
// that hand one to their builds and the recovery writer that implements it,
// so deep_scan/ does not depend on recovery/.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <string>

class iProfile;

// What the beginning of a file's data says about its extension.
enum class ContentVerdict {
    Matches,    // recognised by an analyser of the extension
    Differs,    // not recognised, or not readable
    // Nothing could confirm it whatever its bytes: no analyser of the
    // extension has a header test, or the data is not stored as plain bytes
    // (encrypted, compressed). The file tells nothing about the volume.
    Unchecked,
};

// What one look at a file's bytes says of it.
enum class ContentPart : uint8_t {
    Confirmed,  // the bytes are this file's here
    Failed,     // they are not (or cannot be read)
    Unchecked,  // nothing the type has can tell
};

// How an end test reached its answer (docs/formats/contentcheck.md).
enum class EndGrade : uint8_t {
    None,      // no end test ran: end Unchecked
    TailOnly,  // Confirmed by the bytes where the size puts the end alone
    Padded,    // Confirmed: a walk from the head ended before the size, padding or a trailer real files carry after it
    Exact,     // Confirmed: a walk from the head ended exactly where the size puts the end
    Failed,    // end Failed
};

// Whether the bytes read through one layout of a file are this file: its
// head where the layout starts, and its end where the entry's size, or the
// format's own structure followed from the head, puts it.
struct FileConfirmation {
    ContentPart head = ContentPart::Unchecked;
    ContentPart end = ContentPart::Unchecked;
    EndGrade grade = EndGrade::None;
    // The walk checked the bytes themselves, not only their structure: a
    // JPEG's entropy-coded data decoded, PNG chunk CRCs, ZIP member CRCs,
    // gzip's CRC, a PDF's cross-reference offsets.
    bool bytesChecked = false;
    // Head or end Failed where the bytes are recognisably not this file's:
    // another type's head, a checking walk that failed, a structure of the
    // type that ends early into other bytes. Failed without it: the check
    // does not know this file (could not be confirmed).
    bool otherBytes = false;

    // The whole file, walked from its head to exactly its size with every
    // check of its bytes holding: proof that these are its bytes.
    [[nodiscard]] bool Proven() const {
        return head == ContentPart::Confirmed && end == ContentPart::Confirmed && grade == EndGrade::Exact &&
               bytesChecked;
    }
};

// Whether the beginning of a file's data matches an extension. The recovery
// writer implements it; the session hands one in.
class IFileContentChecker {
public:
    virtual ~IFileContentChecker() = default;
    // extension: upper case, without the dot.
    virtual ContentVerdict CheckFileContent(iProfile* profile, uint64_t partitionFirstSector,
                                            uint8_t sectorsPerCluster, const std::string& extension) = 0;
    // Whether the extension has a head test at all; reads nothing.
    [[nodiscard]] virtual bool CanCheck(const std::string& /*extension*/) { return false; }
    // The head test of CheckFileContent on a first sector already read, so
    // that a caller can read many files' first sectors in disk order.
    virtual ContentVerdict CheckHeadBytes(const uint8_t* /*unit*/, size_t /*bytes*/,
                                          const std::string& /*extension*/) {
        return ContentVerdict::Unchecked;
    }
    // Head and end of the profile's data read through its runs (clusters
    // counted from partitionFirstSector), its size the entry's.
    virtual FileConfirmation ConfirmFileContent(iProfile* /*profile*/, uint64_t /*partitionFirstSector*/,
                                                uint8_t /*sectorsPerCluster*/, const std::string& /*extension*/) {
        return {};
    }
    // ConfirmFileContent with the walk from the head that checks the bytes
    // wherever the type has one, never the tail alone: reads the whole
    // layout, for a choice at stake.
    virtual FileConfirmation ProveFileContent(iProfile* profile, uint64_t partitionFirstSector,
                                              uint8_t sectorsPerCluster, const std::string& extension) {
        return ConfirmFileContent(profile, partitionFirstSector, sectorsPerCluster, extension);
    }
    // A checker of the same device for another thread, so that walks run on
    // several cores at once; null where this one cannot be shared out (then
    // the caller walks one layout after another).
    [[nodiscard]] virtual std::unique_ptr<IFileContentChecker> CloneForWorker() const { return nullptr; }
    // A flag the walks look at while they run (null: none): once it is set,
    // a walk ends within its next piece, answering nothing (Unchecked).
    virtual void SetStopFlag(const std::atomic<bool>* /*stop*/) {}
};
