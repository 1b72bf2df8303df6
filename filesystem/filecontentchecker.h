// The content check a trial build asks for. It sits on this floor, below the
// NTFS search controller that hands one to its trial builds and the recovery
// writer that implements it, so deep_scan/ does not depend on recovery/.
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
// writer implements it; the trial build hands one in.
class IFileContentChecker {
public:
    virtual ~IFileContentChecker() = default;
    // extension: upper case, without the dot.
    virtual ContentVerdict CheckFileContent(iProfile* profile, uint64_t partitionFirstSector,
                                            uint8_t sectorsPerCluster, const std::string& extension) = 0;
};
