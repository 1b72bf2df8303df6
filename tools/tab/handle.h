// The shared owner the tab strip keeps its tabs in: copies share one count,
// and the last copy let go deletes the item.
#pragma once

#include <memory>

template <class T>
using Handle = std::shared_ptr<T>;
