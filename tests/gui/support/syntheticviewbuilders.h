// The Type and Search views' folders for the file-found page in tests: made
// over the shown result by SyntheticViews and handed to the page as its
// builders while this object lives. Make it before the page host and let it
// go after, so that the page has cleared its views before the folders go.
#pragma once

#include <memory>

#include "gui/support/syntheticviews.h"

class SyntheticViewBuilders {
public:
    SyntheticViewBuilders();
    ~SyntheticViewBuilders();
    SyntheticViewBuilders(const SyntheticViewBuilders&) = delete;
    SyntheticViewBuilders& operator=(const SyntheticViewBuilders&) = delete;

    [[nodiscard]] SyntheticViews* Views() const { return m_views.get(); }
    // Type trees built and search results shown so far.
    int m_typeTrees = 0;
    int m_searches = 0;

private:
    std::unique_ptr<SyntheticViews> m_views;
};
