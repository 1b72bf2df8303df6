// The program's one list of small icons: an int index to a QIcon, as the
// trees and lists store it. The page host, the folder trees and the file
// lists share it, so an index means the same icon everywhere.
//
// File icons are found by the name's extension only (the MIME database's
// glob rules); no file is ever opened. The desktop theme's icon is used when
// there is one, else our own. A theme has no icons offscreen or on a bare
// machine, so there every lookup ends in our own icons and none is null.
//
// GUI thread only: QIcon is made there.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QVector>

class CIconRegistry {
public:
    // Indexes that exist from the start.
    static constexpr int kFileIcon = 0;
    static constexpr int kFolderIcon = 1;

    static CIconRegistry& Instance();

    CIconRegistry(const CIconRegistry&) = delete;
    CIconRegistry& operator=(const CIconRegistry&) = delete;

    // Index of the icon kept under key; the icon is added the first time.
    int AddIcon(const QString& key, const QIcon& icon);
    // Index of an icon resource by number; a number without an icon gives
    // the file icon.
    int AddResourceIcon(int id);
    // Index of the icon for a file name by its extension (case does not
    // matter), or of the folder icon.
    int IndexForName(const QString& name, bool isFolder);

    // The icon at index; a bad index is a caller's error and gives the file icon.
    [[nodiscard]] QIcon Icon(int index) const;
    [[nodiscard]] int Count() const { return static_cast<int>(m_icons.size()); }

private:
    CIconRegistry();

    QVector<QIcon> m_icons;
    QHash<QString, int> m_byKey;        // icon key -> index
    QHash<QString, int> m_byExtension;  // lower-case extension -> index
};
