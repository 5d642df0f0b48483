// The list view and the tree view on FLTK: rows with check boxes, a selected row,
// column headers or open/close boxes; drawn from the model each time.
#pragma once

#include "forms/fltk/FltkWindow.h"

namespace kv {

Fl_Widget* MakeListViewWidget(int x, int y, int w, int h, TWidgetLink* link);
Fl_Widget* MakeTreeViewWidget(int x, int y, int w, int h, TWidgetLink* link);

}  // namespace kv
