/*
 * Answers a view's questions about the pane's entries, one row at a time. data checks the index,
 * fetches the entry through NodeAt and works out a text, icon, tick or caution from its record.
 * rowCount and NodeAt each take the vector's lock for themselves and drop it on return, so the
 * record is read without it. A caller must not already hold that lock, because std::mutex is not
 * recursive. Until SetItems supplies a vector the model has no rows.
 */
#include "tools/fileselectctrl/filenodelistmodel.h"

#include <QIcon>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "recovery/filedatawriter.h"
#include "tools/api/api.h"
#include "tools/fileselectctrl/stripedlistview.h"
#include "tools/fileselectctrl/thumbnailcache.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/shellfileinfo.h"

namespace {

// Indexed by Column, so the order must match the enum; the picture column has an empty title.
const char* const kColumnTitles[CFileNodeListModel::COLUMN_COUNT] = {
    "", "Name", "Size", "Type", "Date Created", "Date Modified",
};

// A zero time counts as not set and leaves the cell empty instead of formatting a date.
std::string TimeText(FILETIME time) { return time == 0 ? std::string() : FormatFileTime(time); }

}  // namespace

CFileNodeListModel::CFileNodeListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Both pointers change inside one reset, so a view drops its old indexes along with the old
// vector. Neither is owned, and both must outlive their use here.
void CFileNodeListModel::SetItems(std::vector<CNode*>* items, std::mutex* lock) {
    beginResetModel();
    m_items = items;
    m_lock = lock;
    endResetModel();
}

void CFileNodeListModel::Reset() {
    beginResetModel();
    endResetModel();
}

// Sort the vector between this call and EndReorder, and emit both without the lock: a connected
// view may call rowCount or data at once, which would lock again.
void CFileNodeListModel::BeginReorder() { emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint); }

void CFileNodeListModel::EndReorder() { emit layoutChanged({}, QAbstractItemModel::VerticalSortHint); }

CNode* CFileNodeListModel::NodeAt(int row) const { return NodeAt(row, nullptr, nullptr); }

// The two outputs are written only when a caution is found, so the caller sets their defaults
// first. The reason is copied while the lock is held, since the cache entry may be replaced once
// it is released.
CNode* CFileNodeListModel::NodeAt(int row, bool* extractedWithCaution, std::string* extractionReason) const {
    if (!m_items || row < 0) return nullptr;
    std::unique_lock<std::mutex> guard;
    if (m_lock) guard = std::unique_lock<std::mutex>(*m_lock);
    CNode* node = static_cast<size_t>(row) < m_items->size() ? (*m_items)[static_cast<size_t>(row)] : nullptr;
    // Looked at, not used: painting the list keeps no picture in the cache.
    const ITEM_INFO* picture = m_thumbnails && node ? m_thumbnails->Peek(static_cast<unsigned>(row)) : nullptr;
    // A picture is stored by row number, so its node is compared too: one made for another entry
    // must not pass its caution to this row.
    if (picture && picture->node == node && picture->caution) {
        if (extractedWithCaution) *extractedWithCaution = true;
        if (extractionReason) *extractionReason = picture->reason;
    }
    return node;
}

bool CFileNodeListModel::HasCaution(const CNode* node, bool extractedWithCaution) {
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile || profile->IsFolder()) return false;
    return extractedWithCaution || (profile->GetStatus() & PROFILE_STATUS_DOUBTFUL) != 0;
}

std::string CFileNodeListModel::CautionReason(const CNode* node, bool extractedWithCaution,
                                              const std::string& extractionReason) {
    if (!HasCaution(node, extractedWithCaution)) return {};
    const iProfile* profile = node->GetProfile();
    // For a carved file the carved wording is tried first; if it has none for these bits, the
    // general wording follows, then the extraction's own reason, then a fixed text. A flagged file
    // therefore never falls through to the empty string that means no caution.
    const uint8_t status = profile->GetStatus();
    // A carved file's bits say what the recovery says of it.
    if (profile->GetKind() == PROFILE_KIND_RAW)
        if (const char* reason = CarvedDoubtReasonFor(status)) return reason;
    if (const char* reason = DoubtReasonFor(status)) return reason;
    return extractionReason.empty() ? std::string(kReasonNotConfirmed) : extractionReason;
}

int CFileNodeListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_items) return 0;
    std::unique_lock<std::mutex> guard;
    if (m_lock) guard = std::unique_lock<std::mutex>(*m_lock);
    return static_cast<int>(m_items->size());
}

int CFileNodeListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

std::string CFileNodeListModel::GetDisplayText(const iProfile* profile, int column) {
    if (!profile) return {};
    const int fields = profile->GetValidFields();
    const char* name = profile->GetName();
    switch (column) {
        case COLUMN_NAME:
            return (fields & PROFILE_FIELD_NAME) && name ? std::string(name) : std::string();
        case COLUMN_SIZE:
            // A folder's size stays blank even when the field is marked valid.
            if (!(fields & PROFILE_FIELD_SIZE) || profile->IsFolder()) return {};
            return FormatByteSize(static_cast<uint64_t>(profile->GetSize()));
        case COLUMN_TYPE: {
            if (!(fields & PROFILE_FIELD_NAME) || profile->IsFolder() || !name) return {};
            const std::string_view text(name);
            // The type is whatever follows the last dot: "a.tar.gz" gives "gz", ".cfg" gives
            // "cfg", and "name." or a name without a dot gives an empty text.
            const size_t dot = text.rfind('.');
            return dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
        }
        case COLUMN_CREATED: {
            if (!(fields & PROFILE_FIELD_CREATION_TIME)) return {};
            FILETIME time = 0;
            profile->GetCreationTime(&time);
            return TimeText(time);
        }
        case COLUMN_MODIFIED: {
            if (!(fields & PROFILE_FIELD_WRITE_TIME)) return {};
            FILETIME time = 0;
            profile->GetWriteTime(&time);
            return TimeText(time);
        }
        default:
            return {};
    }
}

int CFileNodeListModel::GetIconIndex(const CNode* node) {
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile) return CIconRegistry::kFileIcon;
    const CDataBase* db = CDataBase::GetInstance();
    // The ordinal is tested before the name, so a category folder gets its own icon whatever it is
    // called.
    switch (profile->GetOrdinal()) {
        case GROUP_FOLDER_PICTURE:
            return db->m_pictureIcon;
        case GROUP_FOLDER_ARCHIVE:
            return db->m_archiveIcon;
        case GROUP_FOLDER_MULTIMEDIA:
            return db->m_videoIcon;
        case GROUP_FOLDER_OFFICE:
            return db->m_documentIcon;
        case GROUP_FOLDER_EMAIL:
            return db->m_mailIcon;
        case GROUP_FOLDER_OTHER:
        case GROUP_FOLDER_PAGE:
            return db->m_otherIcon;
        default:
            break;
    }
    // Entries directly below the Other Files folder share its icon, so no shell lookup is made for
    // their names.
    const CNode* parent = node->GetParent();
    const iProfile* parentProfile = parent ? parent->GetProfile() : nullptr;
    if (parentProfile && parentProfile->GetOrdinal() == GROUP_FOLDER_OTHER) return db->m_otherIcon;
    const char* name = profile->GetName();
    CUseShGetFileInfo shell;
    return shell.GetIconIndex(QString::fromUtf8(name ? name : ""), profile->IsFolder() ? 1 : 0);
}

QVariant CFileNodeListModel::data(const QModelIndex& index, int role) const {
    // This check calls rowCount and so locks once before NodeAt locks again. The vector may shrink
    // between the two, which is why NodeAt tests the row itself and may return null.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    // Handled ahead of the column switch, so every cell of a row gives the same answer.
    if (role == CautionRole || role == Qt::ToolTipRole) {
        bool extracted = false;
        std::string extractionReason;
        const CNode* node = NodeAt(index.row(), &extracted, &extractionReason);
        if (role == CautionRole) return HasCaution(node, extracted);
        const std::string reason = CautionReason(node, extracted, extractionReason);
        // An invalid QVariant, rather than an empty string, tells the view that there is no
        // tooltip.
        return reason.empty() ? QVariant() : QVariant(QString::fromStdString(reason));
    }
    const CNode* node = NodeAt(index.row());
    // Answered before the record is looked at, so an entry without a profile still gives its node.
    // The const is cast away because the registered metatype is CNode*, which readers of this role
    // ask for.
    if (role == NodeRole) return QVariant::fromValue(const_cast<CNode*>(node));
    const iProfile* profile = node ? node->GetProfile() : nullptr;
    if (!profile) return {};
    switch (role) {
        case Qt::DisplayRole:
            return QString::fromStdString(GetDisplayText(profile, index.column()));
        case StripedListRole::Check:
            if (index.column() == COLUMN_IMAGE) return static_cast<int>(profile->GetCheckState());
            return {};
        case StripedListRole::Deleted:
            if (index.column() == COLUMN_IMAGE) return (profile->GetStatus() & PROFILE_STATUS_DELETED) != 0;
            return {};
        case Qt::DecorationRole:
            if (index.column() == COLUMN_IMAGE) return CIconRegistry::Instance().Icon(GetIconIndex(node));
            return {};
        default:
            return {};
    }
}

QVariant CFileNodeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT) return {};
    return QString::fromLatin1(kColumnTitles[section]);
}
