// What a deleted FAT file is told, composed in one place from what is known
// of it: where it starts and what its own layout's walk showed (the settle
// step's decision, CFATFirstCluster), what other deleted files' claims on
// its clusters say (CFATClusterClaims), and what the check of its bytes
// said when a recovery, a preview or a thumbnail read them anyway. The
// status bits and the order of their reasons are docs/formats/resulttree.md's
// table; tests/filesystem/deletedfilemarks_test.cpp is that table.
#pragma once

#include <cstdint>

#include "filesystem/filecontentchecker.h"

// Why a file is not whole, in the words the recovery, its summary and the
// list give.
inline constexpr const char* kReasonOverwritten = "overwritten";
inline constexpr const char* kReasonFirstClusterGuessed = "first cluster guessed";
inline constexpr const char* kReasonNotConfirmed = "could not be confirmed";
inline constexpr const char* kReasonClustersClaimed = "another deleted file claims the same clusters";
inline constexpr const char* kReasonChainDamaged = "FAT chain damaged";

// The reason a FAT entry's status marks give for a file that is not whole,
// the first of: overwritten (0x04), first cluster guessed (0x20), another
// deleted file claims the same clusters (0x80), could not be confirmed
// (0x40), FAT chain damaged (0x02) (what the bytes are known to be before
// what is only unknown); null without any.
[[nodiscard]] const char* DoubtReasonFor(uint8_t status);

// What is known of a deleted file; each part only where it was found.
struct DeletedFileEvidence {
    // The status the record has now.
    uint8_t status = 0;
    // Marks of where the settle step laid it and what its walk there
    // showed (CFATFirstCluster::Decide or Judge).
    uint8_t decided = 0;
    // Marks of the claims of other deleted files (CFATClusterClaims::Settle).
    uint8_t claims = 0;
    // The check of the layout it is given, where it was walked or read:
    // settles a start that waited for its proof (PROFILE_STATUS_START_UNPROVEN).
    const FileConfirmation* check = nullptr;
    // The check was of bytes read anyway (a recovery, a preview, a
    // thumbnail), after the tree was built.
    bool read = false;
    // Those bytes were all zeros.
    bool zeros = false;
};

// The bits to add to the status and to take from it.
struct DeletedFileMarks {
    uint8_t add = 0;
    uint8_t remove = 0;
    [[nodiscard]] uint8_t Apply(uint8_t status) const {
        return static_cast<uint8_t>((status & ~remove) | add);
    }
};

[[nodiscard]] DeletedFileMarks ComposeDeletedFileMarks(const DeletedFileEvidence& evidence);
