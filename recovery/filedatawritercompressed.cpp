// Compressed and encrypted NTFS files: placeholders until they are written.
#include "recovery/filedatawriter.h"

bool CFileDataWriter::BuildCompressUnits(IDataRunList* runs, std::vector<tagCompressDataRun>* pieces) {
    (void)runs;
    if (pieces) pieces->clear();
    return true;
}

RecoverResult CFileDataWriter::WriteCompressUnits(int targetFd, const std::vector<tagCompressDataRun>& pieces,
                                                  uint64_t fileSize) {
    (void)targetFd;
    (void)pieces;
    (void)fileSize;
    NoteIncomplete("compressed files are not written yet");
    return RECOVER_SKIPPED;
}

uint64_t CFileDataWriter::DecompressUnit(int targetFd, const std::vector<tagCompressDataRun>& pieces, size_t first,
                                         uint64_t bytesDue, size_t* consumed) {
    (void)targetFd;
    (void)pieces;
    (void)first;
    (void)bytesDue;
    if (consumed) *consumed = 1;
    return 0;
}

uint64_t CFileDataWriter::CopyPlainRun(int targetFd, const tagCompressDataRun& piece, uint64_t bytesDue) {
    (void)targetFd;
    (void)piece;
    (void)bytesDue;
    return 0;
}

uint64_t CFileDataWriter::WriteSparseRun(int targetFd, const tagCompressDataRun& piece, uint64_t bytesDue) {
    (void)targetFd;
    (void)piece;
    (void)bytesDue;
    return 0;
}

bool CFileDataWriter::ImportEFS(RecoverTarget& target, uint64_t fileSize) {
    (void)target;
    (void)fileSize;
    return false;
}

int CFileDataWriter::EfsImportCallback(uint8_t* buffer, void* context, uint32_t* length) {
    (void)buffer;
    (void)context;
    if (length) *length = 0;
    return 0;
}

bool CFileDataWriter::WriteEfsPrefix(int targetFd, const uint8_t* efsStream, uint32_t efsLength) {
    (void)targetFd;
    (void)efsStream;
    (void)efsLength;
    return false;
}
