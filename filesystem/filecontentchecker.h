// The content check a tree build asks for: an NTFS trial build checks a file
// of a known type, a FAT build the candidate first clusters of a deleted file
// whose high half may be lost. It sits on this floor, below the controllers
// that hand one to their builds and the recovery writer that implements it,
// so deep_scan/ does not depend on recovery/.
#pragma once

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

// Whether the beginning of a file's data matches an extension. The recovery
// writer implements it; the session hands one in.
class IFileContentChecker {
public:
    virtual ~IFileContentChecker() = default;
    // extension: upper case, without the dot.
    virtual ContentVerdict CheckFileContent(iProfile* profile, uint64_t partitionFirstSector,
                                            uint8_t sectorsPerCluster, const std::string& extension) = 0;
};
