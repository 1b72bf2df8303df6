// The model of a result browser's file list: one row per entry of the
// pane's item vector, in the vector's order, six columns. Nothing is copied:
// every text is computed from the entry's record when a view asks for it,
// and NodeRole gives the entry's CNode* back.
//
// A file whose bytes may be another file's (a layout the tree guessed,
// clusters a newer file took, a check that could not confirm it, or a
// picture made of bytes read so) is flagged by CautionRole, with the reason
// the recovery gives for it as every cell's tooltip. The pictures are the
// pane's (SetThumbnailCache), read under the same lock as the vector.
//
// The vector belongs to the pane, which may share it with a worker under its
// lock. The model takes that lock only to read an element; the pane changes
// the vector and then tells the model (Reset, or the layout signals around a
// sort), never while holding the lock.
#pragma once

#include <QAbstractTableModel>
#include <QMetaType>

#include <mutex>
#include <string>
#include <vector>

#include "filesystem/node.h"

class CThumbnailCache;
class iProfile;

Q_DECLARE_METATYPE(CNode*)

class CFileNodeListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column : int {
        COLUMN_IMAGE = 0,
        COLUMN_NAME = 1,
        COLUMN_SIZE = 2,
        COLUMN_TYPE = 3,
        COLUMN_CREATED = 4,
        COLUMN_MODIFIED = 5,
        COLUMN_COUNT = 6,
    };
    enum Role : int {
        // The entry's CNode*.
        NodeRole = Qt::UserRole + 1,
        // bool: the entry's bytes may be another file's (HasCaution).
        CautionRole,
    };

    explicit CFileNodeListModel(QObject* parent = nullptr);

    // The vector shown (null for none) and the lock that guards it (null
    // when nothing else reads it); resets the model.
    void SetItems(std::vector<CNode*>* items, std::mutex* lock);
    [[nodiscard]] std::vector<CNode*>* GetItems() const { return m_items; }
    [[nodiscard]] std::mutex* GetLock() const { return m_lock; }
    // The vector's contents changed as a whole.
    void Reset();
    // The entry of a row; null outside the vector.
    [[nodiscard]] CNode* NodeAt(int row) const;
    // The pane's pictures by row, guarded by the vector's lock (null: none).
    void SetThumbnailCache(const CThumbnailCache* cache) { m_thumbnails = cache; }

    // Whether a file carries the caution: its entry is marked as one whose
    // bytes may be another file's (PROFILE_STATUS_DOUBTFUL), or its picture
    // was made of bytes read so (extractedWithCaution). Never a folder's.
    [[nodiscard]] static bool HasCaution(const CNode* node, bool extractedWithCaution);
    // Why, in the recovery's words: the entry's marks (DoubtReasonFor; a
    // carved file whose end was not found), else what the extraction said;
    // empty when the file carries no caution.
    [[nodiscard]] static std::string CautionReason(const CNode* node, bool extractedWithCaution,
                                                   const std::string& extractionReason);

    // A cell's text from the record's valid fields; empty where the field is
    // not valid.
    [[nodiscard]] static std::string GetDisplayText(const iProfile* profile, int column);
    // The index in the shared icon list of an entry's icon: the category
    // icons for the Type view's folders, else the icon of its name.
    [[nodiscard]] static int GetIconIndex(const CNode* node);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Around a reorder of the vector: rows keep their numbers, so the
    // selection stays on its row as it always has.
    void BeginReorder();
    void EndReorder();

private:
    // The row's entry and what its picture, if made, said of its bytes.
    CNode* NodeAt(int row, bool* extractedWithCaution, std::string* extractionReason) const;

    std::vector<CNode*>* m_items = nullptr;
    std::mutex* m_lock = nullptr;
    const CThumbnailCache* m_thumbnails = nullptr;
};
