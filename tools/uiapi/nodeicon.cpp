#include "tools/uiapi/nodeicon.h"

#include <QString>

#include "device/database.h"
#include "filesystem/node.h"
#include "filesystem/profile.h"
#include "tools/uiapi/iconregistry.h"
#include "tools/uiapi/shellfileinfo.h"
#include "tools/uiapi/uiassert.h"

int GetNodeIconIndex(CNode* node) {
    CUseShGetFileInfo shell;
    if (!UI_ASSERT(node)) return shell.GetIconIndex(QString(), 0);
    const iProfile* profile = node->GetProfile();
    const char* name = profile ? profile->GetName() : nullptr;
    const int isFolder = profile && profile->IsFolder() ? 1 : 0;
    if (!name) return shell.GetIconIndex(QString(), isFolder);

    const CDataBase* db = CDataBase::GetInstance();
    switch (profile->GetOrdinal()) {
    case GROUP_FOLDER_PICTURE: return db->m_pictureIcon;
    case GROUP_FOLDER_ARCHIVE: return db->m_archiveIcon;
    case GROUP_FOLDER_MULTIMEDIA: return db->m_videoIcon;
    case GROUP_FOLDER_OFFICE: return db->m_documentIcon;
    case GROUP_FOLDER_EMAIL: return db->m_mailIcon;
    case GROUP_FOLDER_OTHER: return db->m_otherIcon;
    default: break;
    }
    const CNode* parent = node->GetParent();
    const iProfile* parentProfile = parent ? parent->GetProfile() : nullptr;
    if (parentProfile && parentProfile->GetName() && parentProfile->GetOrdinal() == GROUP_FOLDER_OTHER) {
        return db->m_otherIcon;
    }
    if (db->m_resultView == RESULT_VIEW_SEARCH) return db->m_otherIcon;
    return shell.GetIconIndex(QString::fromUtf8(name), isFolder);
}

void LoadResultTreeIcons() {
    CIconRegistry& icons = CIconRegistry::Instance();
    CDataBase* db = CDataBase::GetInstance();
    db->m_recycleBinIcon = icons.AddResourceIcon(311);
    db->m_otherIcon = icons.AddResourceIcon(202);
    db->m_pictureIcon = icons.AddResourceIcon(205);
    db->m_videoIcon = icons.AddResourceIcon(206);
    db->m_rootIcon = icons.AddResourceIcon(207);
    db->m_documentIcon = icons.AddResourceIcon(208);
    db->m_mailIcon = icons.AddResourceIcon(292);
    db->m_archiveIcon = icons.AddResourceIcon(209);
}
