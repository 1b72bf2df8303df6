#include "gui/support/syntheticviewbuilders.h"

#include "app/filefoundpage.h"
#include "tools/fileselectctrl/filenodelist.h"
#include "tools/fileselectctrl/filetreectrl.h"

SyntheticViewBuilders::SyntheticViewBuilders() {
    CFileFoundPage::ResultViewBuilders builders;
    builders.showTypeTree = [this](CFileTreeCtrl* tree, CRootNode* root) {
        // A second result without a reset between: nothing shows the old
        // folders when they go.
        tree->Clear();
        if (tree->GetFileList()) tree->GetFileList()->Clear();
        m_views.reset();
        m_views = std::make_unique<SyntheticViews>(root);
        tree->ShowTypeNodes(root, m_views->MakeTypeTree());
        ++m_typeTrees;
    };
    builders.showSearchResult = [this](CFileTreeCtrl* tree, CRootNode* root, const std::string& pattern) {
        if (!m_views) m_views = std::make_unique<SyntheticViews>(root);
        tree->ShowSearchNodes(root, m_views->MakeSearch(pattern));
        tree->RefreshChecks();
        ++m_searches;
    };
    builders.viewsCleared = [this] { m_views.reset(); };
    CFileFoundPage::SetResultViewBuilders(builders);
}

SyntheticViewBuilders::~SyntheticViewBuilders() {
    CFileFoundPage::SetResultViewBuilders({});
    m_views.reset();
}
