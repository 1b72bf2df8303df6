// The synthetic folders of the Type and Search views over a small result
// tree, made the way those views make them, for tests of the trees and
// lists that show them:
//
//   ResultTreeBuilder tree; ... tree.ComputeTotals();
//   SyntheticViews views(tree.Root());
//   CRootNode* all = views.MakeTypeTree();          // "All files" and below
//   CRootNode* found = views.MakeSearch("IMG");     // matches, in pages
//
// The views own what they make and unlink it from the result's extension
// groups when they go, so they must go before the result tree is freed.
#pragma once

#include <string>
#include <vector>

class CNode;
class CRootNode;

class SyntheticViews {
public:
    explicit SyntheticViews(CRootNode* result) : m_result(result) {}
    ~SyntheticViews();
    SyntheticViews(const SyntheticViews&) = delete;
    SyntheticViews& operator=(const SyntheticViews&) = delete;

    // The Type view: "All files", a category folder per category met, the
    // extension groups below them and pages of 400 for larger groups.
    CRootNode* MakeTypeTree();
    // The Search view: every file whose name holds text listed and
    // numbered, and a page folder per 400 matches (one, named "0", for
    // none).
    CRootNode* MakeSearch(const std::string& text);

    [[nodiscard]] CNode* Category(int code) const;
    [[nodiscard]] const std::vector<CNode*>& SearchPages() const { return m_searchPages; }

private:
    CNode* MakeFolder(CNode* parent, const std::string& name, int ordinal, bool root);

    CRootNode* m_result;
    std::vector<CNode*> m_made;  // in the order made; parents first
    std::vector<CNode*> m_categories;
    std::vector<CNode*> m_searchPages;
};
