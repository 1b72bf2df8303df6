// Icons and type names of files by their names, as the result views show
// them: the index of a name's icon in the shared icon list, the name of its
// type ("JPEG image"), and the list itself. Names are looked up by their
// extension only; nothing is read from a file. GUI thread only.
#pragma once

#include <QString>

class CIconRegistry;

class CUseShGetFileInfo {
public:
    virtual ~CUseShGetFileInfo() = default;

    // "Recycle Bin" has its own icon; in the Type view a name that begins
    // with "." is an extension group and gets its extension's icon; any
    // other name gets the folder icon or its extension's file icon.
    int GetIconIndex(const QString& name, int isFolder);
    // The type's description for the name's extension; "<EXT> File" for an
    // extension nobody describes, "File" for a name without one.
    QString GetTypeName(const QString& name);
    // The shared icon list; one list serves both sizes.
    CIconRegistry* GetSystemImageList(int small);
};
