#include "filesystem/deletedfilemarks.h"

#include "filesystem/fatfirstcluster.h"
#include "filesystem/profile.h"

const char* DoubtReasonFor(uint8_t status) {
    if (status & PROFILE_STATUS_OVERWRITTEN) return kReasonOverwritten;
    if (status & PROFILE_STATUS_FIRST_CLUSTER_GUESSED) return kReasonFirstClusterGuessed;
    if (status & PROFILE_STATUS_CLUSTERS_CLAIMED) return kReasonClustersClaimed;
    if (status & PROFILE_STATUS_NOT_CONFIRMED) return kReasonNotConfirmed;
    if (status & PROFILE_STATUS_CHAIN_DAMAGED) return kReasonChainDamaged;
    return nullptr;
}

DeletedFileMarks ComposeDeletedFileMarks(const DeletedFileEvidence& e) {
    DeletedFileMarks out;
    uint8_t decided = e.decided;
    const bool unproven = (e.status & PROFILE_STATUS_START_UNPROVEN) != 0;
    if (e.check && unproven) {
        // A start that waited for its proof is settled by it: proven, it
        // stands; otherwise it is a guess, and another file's bytes there
        // are said as well.
        const uint8_t own = CFATFirstCluster::MarksOfUnprovenStart(*e.check);
        decided = own ? static_cast<uint8_t>(own | (decided & PROFILE_STATUS_OVERWRITTEN)) : decided;
        out.remove = PROFILE_STATUS_START_UNPROVEN;
    }
    uint8_t add = static_cast<uint8_t>(decided | e.claims);
    if (e.read) {
        // The bytes read anyway: what their check shows.
        uint8_t shown = 0;
        if (e.check && !unproven) shown = CFATFirstCluster::MarksOf(*e.check);
        // Zeros prove nothing, whatever the type.
        if (e.zeros) shown |= PROFILE_STATUS_NOT_CONFIRMED;
        const uint8_t doubt = static_cast<uint8_t>((e.status | decided) & PROFILE_STATUS_DOUBTFUL);
        // A file already in doubt gains only what its bytes show of
        // another file's; a start already guessed says it all.
        if (doubt) shown &= PROFILE_STATUS_OVERWRITTEN;
        if ((e.status | decided) & PROFILE_STATUS_FIRST_CLUSTER_GUESSED) shown = 0;
        add |= shown;
    }
    out.add = static_cast<uint8_t>(add & ~e.status);
    return out;
}
