// The icon of a result-tree node in the folder trees, and the eight icons
// the trees add to the shared list for it.
#pragma once

class CNode;

// Category folders of the Type view get their category's icon; what lies in
// "Other Files", and everything in the Search view, the icon of other files;
// any other node the icon of its name (a folder's or its extension's). A
// node without a name gets the icon of an empty name.
int GetNodeIconIndex(CNode* node);

// Adds the recycle bin, other files, picture, video, root, document, mail
// and archive icons to the shared list and keeps their indexes in the state
// store, where GetNodeIconIndex reads them. Adding again changes nothing.
void LoadResultTreeIcons();
