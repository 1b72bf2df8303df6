#include "filesystem/deletedfilemarks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "filesystem/profile.h"

namespace {

constexpr ContentPart C = ContentPart::Confirmed;
constexpr ContentPart F = ContentPart::Failed;
constexpr ContentPart U = ContentPart::Unchecked;
constexpr uint8_t kDeleted = PROFILE_STATUS_DELETED;
constexpr uint8_t kOther = PROFILE_STATUS_OVERWRITTEN;
constexpr uint8_t kUnproven = PROFILE_STATUS_START_UNPROVEN;
constexpr uint8_t kGuessed = PROFILE_STATUS_FIRST_CLUSTER_GUESSED;
constexpr uint8_t kUnconfirmed = PROFILE_STATUS_NOT_CONFIRMED;
constexpr uint8_t kClaimed = PROFILE_STATUS_CLUSTERS_CLAIMED;
constexpr uint8_t kDamaged = PROFILE_STATUS_CHAIN_DAMAGED;

const FileConfirmation kProof{C, C, EndGrade::Exact, true, false};
const FileConfirmation kPasses{C, U, EndGrade::None, false, false};
const FileConfirmation kFailsOnOther{C, F, EndGrade::None, true, true};
const FileConfirmation kFailsUnknown{C, F, EndGrade::None, true, false};
const FileConfirmation kNothing{};

struct Row {
    const char* name;
    uint8_t status;
    uint8_t decided;
    uint8_t claims;
    std::optional<FileConfirmation> check;
    bool read;
    bool zeros;
    uint8_t after;            // the status once the marks are applied
    const char* reason;       // what the recovery says of it, null for whole
};

class DeletedFileMarksTable : public ::testing::TestWithParam<Row> {};

TEST_P(DeletedFileMarksTable, StatusAndReason) {
    const Row& row = GetParam();
    DeletedFileEvidence evidence;
    evidence.status = row.status;
    evidence.decided = row.decided;
    evidence.claims = row.claims;
    evidence.check = row.check ? &*row.check : nullptr;
    evidence.read = row.read;
    evidence.zeros = row.zeros;
    const DeletedFileMarks marks = ComposeDeletedFileMarks(evidence);
    const uint8_t after = marks.Apply(row.status);
    EXPECT_EQ(after, row.after) << row.name;
    // Only what changes is named: a mark already there is not added again.
    EXPECT_EQ(marks.add & row.status, 0) << row.name;
    const char* reason = DoubtReasonFor(after);
    EXPECT_EQ(reason ? std::string(reason) : std::string("-"), row.reason ? row.reason : "-") << row.name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rules, DeletedFileMarksTable, ::testing::Values(
    // At the tree build: where the file was laid, and the other files' claims.
    Row{"laid where its walk proves it",            kDeleted, 0, 0, std::nullopt, false, false, kDeleted, nullptr},
    Row{"start guessed",                            kDeleted, kGuessed, 0, std::nullopt, false, false, kDeleted | kGuessed, kReasonFirstClusterGuessed},
    Row{"claimed by another deleted file",          kDeleted, 0, kClaimed, std::nullopt, false, false, kDeleted | kClaimed, kReasonClustersClaimed},
    Row{"guessed and claimed: the guess is said",   kDeleted, kGuessed, kClaimed, std::nullopt, false, false, kDeleted | kGuessed | kClaimed, kReasonFirstClusterGuessed},
    Row{"older file's part the newer took",         kDeleted, kOther, 0, std::nullopt, false, false, kDeleted | kOther, kReasonOverwritten},
    Row{"one head beside rivals waits unproven",    kDeleted, kUnproven, 0, std::nullopt, false, false, kDeleted | kUnproven, nullptr},
    // An unproven start settled by the walk or the read of its bytes.
    Row{"unproven, then proven",                    kDeleted | kUnproven, 0, 0, kProof, true, false, kDeleted, nullptr},
    Row{"unproven, then passes only",               kDeleted | kUnproven, 0, 0, kPasses, true, false, kDeleted | kGuessed, kReasonFirstClusterGuessed},
    Row{"unproven, then another file's bytes",      kDeleted | kUnproven, 0, 0, kFailsOnOther, true, false, kDeleted | kGuessed | kOther, kReasonOverwritten},
    Row{"unproven, then fails on bytes unknown",    kDeleted | kUnproven, 0, 0, kFailsUnknown, true, false, kDeleted | kGuessed, kReasonFirstClusterGuessed},
    Row{"unproven, read as zeros",                  kDeleted | kUnproven, 0, 0, kNothing, true, true, kDeleted | kGuessed, kReasonFirstClusterGuessed},
    Row{"unproven, settled at the tree build",      kDeleted | kUnproven, 0, 0, kProof, false, false, kDeleted, nullptr},
    // Bytes read anyway by a recovery, a preview or a thumbnail.
    Row{"read and proven",                          kDeleted, 0, 0, kProof, true, false, kDeleted, nullptr},
    Row{"read, only passes",                        kDeleted, 0, 0, kPasses, true, false, kDeleted, nullptr},
    Row{"read, another file's bytes",               kDeleted, 0, 0, kFailsOnOther, true, false, kDeleted | kOther, kReasonOverwritten},
    Row{"read, fails on bytes unknown",             kDeleted, 0, 0, kFailsUnknown, true, false, kDeleted | kUnconfirmed, kReasonNotConfirmed},
    Row{"read as zeros, type without a check",      kDeleted, 0, 0, kNothing, true, true, kDeleted | kUnconfirmed, kReasonNotConfirmed},
    Row{"read as zeros, already unconfirmed",       kDeleted | kUnconfirmed, 0, 0, kNothing, true, true, kDeleted | kUnconfirmed, kReasonNotConfirmed},
    Row{"read as zeros, start guessed",             kDeleted | kGuessed, 0, 0, kNothing, true, true, kDeleted | kGuessed, kReasonFirstClusterGuessed},
    Row{"claimed, read as another file's",          kDeleted | kClaimed, 0, 0, kFailsOnOther, true, false, kDeleted | kClaimed | kOther, kReasonOverwritten},
    Row{"claimed, read fails on bytes unknown",     kDeleted | kClaimed, 0, 0, kFailsUnknown, true, false, kDeleted | kClaimed, kReasonClustersClaimed},
    Row{"guessed, read as another file's",          kDeleted | kGuessed, 0, 0, kFailsOnOther, true, false, kDeleted | kGuessed, kReasonFirstClusterGuessed},
    Row{"chain damaged, read fails unknown",        kDeleted | kDamaged, 0, 0, kFailsUnknown, true, false, kDeleted | kDamaged, kReasonChainDamaged},
    Row{"chain damaged, read as another file's",    kDeleted | kDamaged, 0, 0, kFailsOnOther, true, false, kDeleted | kDamaged | kOther, kReasonOverwritten}
), [](const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});
// clang-format on

}  // namespace
