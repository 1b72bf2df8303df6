// Rows of a result list pane as a user finds and opens them.
#pragma once

class CFileNodeList;

// The row of the entry with this name in a list pane; -1 when none.
int RowNamed(const CFileNodeList* list, const char* name);
// A double click on a row, as the list's view passes it on.
void OpenRow(CFileNodeList* list, int row);
