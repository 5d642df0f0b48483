/*
 * Draws the list view and the tree view straight from their models on every redraw, and turns
 * clicks, keys and wheel turns into model changes handed to TFormWindow::Act through the control's
 * widget link. Neither widget keeps row state of its own. The list view derives row positions from
 * the font-based row height and the optional header row. The tree view asks the model for each
 * visible node's rectangle, so drawing and hit-testing share one geometry. Pictures from the
 * controls' image lists are drawn through a TFltkCanvas placed at the row.
 */
#include "forms/fltk/FltkListView.h"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <functional>

#include "forms/ComCtrls.h"
#include "forms/fltk/FltkCanvas.h"
#include "forms/HostText.h"

namespace kv {

namespace {

class TListViewWidget : public Fl_Widget {
public:
    TListViewWidget(int x, int y, int w, int h, TWidgetLink* link) : Fl_Widget(x, y, w, h), FLink(link) {}

    void draw() override {
        auto* lv = static_cast<TListView*>(FLink->Control);
        fl_draw_box(FL_DOWN_BOX, x(), y(), w(), h(), FlColor(lv->Color()));
        fl_push_clip(x() + 2, y() + 2, w() - 4, h() - 4);
        fl_font(FlFont(lv->GetFont()), FlFontSize(lv->GetFont()));
        const int rowH = RowHeight();
        int top = y() + 2;
        const bool report = lv->ViewStyle() == vsReport;
        // Headers take one row at the top, each cell as wide as its column. They push the item
        // rows down by rowH, and handle applies the same shift.
        if (report && lv->ShowColumnHeaders()) {
            int cx = x() + 2;
            for (int i = 0; i < lv->GetColumns().Count(); ++i) {
                const int cw = lv->Column(i)->Width();
                fl_draw_box(FL_THIN_UP_BOX, cx, top, cw, rowH, FL_BACKGROUND_COLOR);
                fl_color(FL_FOREGROUND_COLOR);
                Text(lv->Column(i)->Caption(), cx + 4, top, cw - 8, rowH);
                cx += cw;
            }
            top += rowH;
        }
        const bool boxes = lv->Checkboxes();
        // Rows are not scrolled. Row i sits at y+2 plus i*rowH, plus one more rowH with headers;
        // rows past the bottom are cut off by the clip.
        for (int i = 0; i < lv->Count(); ++i, top += rowH) {
            TListItem* item = lv->Item(i);
            const bool sel = lv->Selected() == item;
            int cx = x() + 2;
            // In report view the caption is held to column 0; in the other views it may use the
            // whole inner width.
            const int firstW = report && lv->GetColumns().Count() > 0 ? lv->Column(0)->Width() : w() - 4;
            if (sel) {
                fl_color(selection_color());
                // The highlight spans the full width only for RowSelect in report view; otherwise
                // it covers the caption column.
                fl_rectf(cx, top, lv->RowSelect() && report ? w() - 4 : firstW, rowH);
            }
            // Check boxes and state images share the slot left of the picture, and check boxes win
            // when both are set. With a 13-point font rowH is 19, so the box side is 13.
            if (boxes) {
                const int b = rowH - 6;
                fl_draw_box(FL_DOWN_BOX, cx + 3, top + 3, b, b, FL_WHITE);
                if (item->Checked) {
                    fl_color(FL_BLACK);
                    // The two strokes of the tick mark, drawn inside the box's 3-pixel margin.
                    fl_line(cx + 5, top + 3 + b / 2, cx + 3 + b / 2, top + b);
                    fl_line(cx + 3 + b / 2, top + b, cx + b + 1, top + 5);
                }
                // The slot is a full rowH wide, the same width handle tests when it decides a
                // click hit the box.
                cx += rowH;
            } else if (TImageList* states = lv->StateImages()) {
                // The state picture, left of the item's own picture; its place stays
                // empty when the item has none.
                if (item->StateIndex >= 0 && item->StateIndex < states->Count())
                    Picture(states->Image(item->StateIndex), cx + 1, top + (rowH - states->Height()) / 2);
                cx += states->Width() + 2;
            }
            if (TImageList* small = lv->SmallImages(); small && item->ImageIndex >= 0 && item->ImageIndex < small->Count()) {
                Picture(small->Image(item->ImageIndex), cx + 1, top + (rowH - small->Height()) / 2);
                cx += small->Width() + 2;
            }
            fl_color(sel ? FL_WHITE : FlColor(lv->GetFont().Color()));
            // The width takes off what the box and pictures used inside column 0. Text clamps a
            // negative result to zero, so a narrow column draws nothing.
            Text(item->Caption, cx + 2, top, firstW - (cx - x()) - 4, rowH);
            if (!report) continue;
            int sx = x() + 2 + firstW;
            // Sub-item s goes to column s+1. Sub-items beyond the last column are not drawn.
            for (size_t s = 0; s < item->SubItems.size() && static_cast<int>(s) + 1 < lv->GetColumns().Count(); ++s) {
                const int cw = lv->Column(static_cast<int>(s) + 1)->Width();
                Text(item->SubItems[s], sx + 4, top, cw - 8, rowH);
                sx += cw;
            }
        }
        fl_pop_clip();
    }

    int handle(int event) override {
        auto* lv = static_cast<TListView*>(FLink->Control);
        TWidgetLink* link = FLink;
        // Accepting focus lets keyboard events reach this widget after a click.
        if (event == FL_FOCUS || event == FL_UNFOCUS) return 1;
        if (event == FL_KEYBOARD) {
            const int index = lv->IndexOf(lv->Selected());
            int to = index;
            // With nothing selected, index is -1. Down then goes to row 0, while Up gives -2,
            // which the range check drops.
            if (Fl::event_key() == FL_Down) to = index + 1;
            else if (Fl::event_key() == FL_Up) to = index - 1;
            else if (Fl::event_key() == ' ' && index >= 0) {
                TFormWindow::Act(link, [lv, index] { lv->SetChecked(lv->Item(index), !lv->Item(index)->Checked); });
                return 1;
            } else {
                // Other keys return 0 so FLTK offers them to other widgets.
                return 0;
            }
            // A move past either end is consumed without any change.
            if (to < 0 || to >= lv->Count()) return 1;
            TFormWindow::Act(link, [lv, to] { lv->SetSelected(lv->Item(to)); });
            return 1;
        }
        if (event != FL_PUSH) return 0;
        take_focus();
        const int rowH = RowHeight();
        int top = y() + 2 + (lv->ViewStyle() == vsReport && lv->ShowColumnHeaders() ? rowH : 0);
        // With a 13-point font (rowH 19) and headers, top is y+21, so a click at y+60 gives
        // (60-21)/19 = 2, which is row 2. Integer division rounds toward zero, so the check for
        // event_y < top below is needed to keep clicks just above top off row 0.
        const int row = (Fl::event_y() - top) / rowH;
        if (Fl::event_y() < top || row >= lv->Count()) return 1;
        // This matches the rowH-wide box slot that draw puts at the left edge.
        const bool onBox = lv->Checkboxes() && Fl::event_x() < x() + 2 + rowH;
        // The check is toggled before the selection moves, and Click fires last, after both
        // changes.
        TFormWindow::Act(link, [lv, row, onBox] {
            TListItem* item = lv->Item(row);
            if (onBox) lv->SetChecked(item, !item->Checked);
            lv->SetSelected(item);
            lv->Click();
        });
        return 1;
    }

private:
    // Font size plus six pixels. draw and handle both use it, so changing it moves the drawing and
    // the hit-testing alike.
    int RowHeight() const {
        auto* lv = static_cast<TListView*>(FLink->Control);
        return FlFontSize(lv->GetFont()) + 6;
    }
    // The canvas origin is placed at (px, py), so the bitmap's top-left corner lands there.
    void Picture(const TBitmap& image, int px, int py) {
        TFltkCanvas canvas(px, py);
        canvas.Draw(0, 0, image);
    }
    void Text(const std::string& s, int x, int y, int w, int h) {
        auto* lv = static_cast<TListView*>(FLink->Control);
        fl_push_clip(x, y, std::max(0, w), h);
        // The baseline is set so the text is centred vertically in the cell, and the clip cuts
        // text longer than w.
        fl_draw(ToUtf8(s, lv->GetFont().Charset()).c_str(), x, y + h / 2 + fl_height() / 2 - fl_descent());
        fl_pop_clip();
    }
    TWidgetLink* FLink;
};

// The tree: the nodes whose parents are open, one row each from the model's top row,
// with the open/close box, the check box when the tree has state images, and the
// selected node marked; the model places the rows, so controls beside them line up.
class TTreeViewWidget : public Fl_Widget {
public:
    TTreeViewWidget(int x, int y, int w, int h, TWidgetLink* link) : Fl_Widget(x, y, w, h), FLink(link) {}

    void draw() override {
        auto* tv = static_cast<TTreeView*>(FLink->Control);
        fl_draw_box(FL_DOWN_BOX, x(), y(), w(), h(), FlColor(tv->Color()));
        // When the model has a horizontal scroll bar, a strip with two end boxes is drawn along
        // the bottom, and the clip below leaves it out.
        const int bar = tv->HorzScrollBar() ? TTreeView::ScrollBarHeight : 0;
        if (bar) {
            fl_draw_box(FL_FLAT_BOX, x() + 2, y() + h() - 2 - bar, w() - 4, bar, FL_BACKGROUND_COLOR);
            fl_draw_box(FL_UP_BOX, x() + 2, y() + h() - 2 - bar, bar, bar, FL_BACKGROUND_COLOR);
            fl_draw_box(FL_UP_BOX, x() + w() - 2 - bar, y() + h() - 2 - bar, bar, bar, FL_BACKGROUND_COLOR);
        }
        fl_push_clip(x() + 2, y() + 2, w() - 4, h() - 4 - bar);
        fl_font(FlFont(tv->GetFont()), FlFontSize(tv->GetFont()));
        const int rowH = tv->RowHeight();
        for (TTreeNode* n : tv->VisibleNodes()) {
            TRect r;
            // NodeRect gives rectangles relative to the widget. Rows ending above the top are
            // skipped, and the loop stops at the first row starting below the bottom.
            if (!tv->NodeRect(n, r) || r.Bottom < 0) continue;
            if (r.Top > h()) break;
            const int top = y() + r.Top;
            int cx = x() + r.Left;
            // The 9x9 box sits in the indent left of the row, the zone handle treats as the
            // button. It shows a minus, and the vertical stroke turns it into a plus while the
            // node is collapsed.
            if (n->Count() > 0 && tv->ShowButtons()) {
                const int bx = cx - tv->Indent() + 4, by = top + rowH / 2 - 4;
                fl_color(FL_DARK3);
                fl_rect(bx, by, 9, 9);
                fl_color(FL_BLACK);
                fl_line(bx + 2, by + 4, bx + 6, by + 4);
                if (!n->Expanded) fl_line(bx + 4, by + 2, bx + 4, by + 6);
            }
            if (tv->StateImages()) {
                const int b = rowH - 6;
                fl_draw_box(FL_DOWN_BOX, cx, top + 3, b, b, FL_WHITE);
                if (n->Checked) {
                    fl_color(FL_BLACK);
                    fl_line(cx + 2, top + 3 + b / 2, cx + b / 2, top + b);
                    fl_line(cx + b / 2, top + b, cx + b - 2, top + 5);
                }
                cx += rowH;
            }
            const std::string text = ToUtf8(n->Text, tv->GetFont().Charset());
            // The highlight is as wide as the text plus 4 pixels, not the whole row.
            const int tw = static_cast<int>(fl_width(text.c_str())) + 4;
            const bool sel = tv->Selected() == n;
            if (sel) {
                fl_color(FL_DARK_BLUE);
                fl_rectf(cx, top + 1, tw, rowH - 2);
            }
            fl_color(sel ? FL_WHITE : FlColor(tv->GetFont().Color()));
            fl_draw(text.c_str(), cx + 2, top + rowH / 2 + fl_height() / 2 - fl_descent());
        }
        fl_pop_clip();
    }

    int handle(int event) override {
        auto* tv = static_cast<TTreeView*>(FLink->Control);
        TWidgetLink* link = FLink;
        if (event == FL_FOCUS || event == FL_UNFOCUS) return 1;
        if (event == FL_MOUSEWHEEL) {
            const int dy = Fl::event_dy();
            // The top row moves by event_dy per wheel event; positive values scroll down.
            TFormWindow::Act(link, [tv, dy] { tv->SetTopRow(tv->TopRow() + dy); });
            return 1;
        }
        if (event == FL_KEYBOARD) {
            std::vector<TTreeNode*> rows = tv->VisibleNodes();
            const auto it = std::find(rows.begin(), rows.end(), tv->Selected());
            // index is -1 when the selected node is not among the visible rows or nothing is
            // selected.
            const int index = it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
            const int key = Fl::event_key();
            TTreeNode* node = index >= 0 ? rows[static_cast<size_t>(index)] : nullptr;
            int to = index;
            if (key == FL_Down) to = index + 1;
            else if (key == FL_Up) to = index - 1;
            else if (key == FL_Page_Down) to = std::min(static_cast<int>(rows.size()) - 1, index + tv->PageRows());
            else if (key == FL_Page_Up) to = std::max(0, index - tv->PageRows());
            if (to != index) {
                // A target out of range is still consumed. MakeVisible runs before SetSelected, so
                // the new row is scrolled into view.
                if (to >= 0 && to < static_cast<int>(rows.size()))
                    TFormWindow::Act(link, [tv, n = rows[static_cast<size_t>(to)]] {
                        tv->MakeVisible(n);
                        tv->SetSelected(n);
                    });
                return 1;
            }
            // Right, Left and space need a selected visible node; without one these keys are
            // passed on.
            if (!node) return 0;
            if (key == FL_Right || key == FL_Left) {
                TFormWindow::Act(link, [tv, node, key] { tv->SetExpanded(node, key == FL_Right); });
                return 1;
            }
            if (key == ' ' && tv->StateImages()) {
                TFormWindow::Act(link, [tv, node] { tv->SetChecked(node, !node->Checked); });
                return 1;
            }
            return 0;
        }
        if (event != FL_PUSH) return 0;
        take_focus();
        const int ey = Fl::event_y() - y(), ex = Fl::event_x() - x();
        for (TTreeNode* n : tv->VisibleNodes()) {
            TRect r;
            if (!tv->NodeRect(n, r) || ey < r.Top || ey >= r.Bottom) continue;
            // The button zone is the Indent-wide strip left of the row's text start; the box zone
            // is the first rowH pixels after it.
            const bool onButton = n->Count() > 0 && ex >= r.Left - tv->Indent() && ex < r.Left;
            const bool onBox = tv->StateImages() && ex >= r.Left && ex < r.Left + tv->RowHeight();
            const bool twice = Fl::event_clicks() > 0;
            TFormWindow::Act(link, [tv, n, onButton, onBox, twice] {
                // A double click on a parent toggles it like the button does. Only a button click
                // stops there; a double click also selects the node and fires Click.
                if (onButton || (twice && n->Count() > 0)) {
                    tv->SetExpanded(n, !n->Expanded);
                    if (onButton) return;
                }
                if (onBox) tv->SetChecked(n, !n->Checked);
                tv->SetSelected(n);
                tv->Click();
            });
            // Only the first row containing the point acts. Clicks on no row still return 1, so
            // the event is consumed.
            break;
        }
        return 1;
    }

private:
    TWidgetLink* FLink;
};

}  // namespace

Fl_Widget* MakeTreeViewWidget(int x, int y, int w, int h, TWidgetLink* link) { return new TTreeViewWidget(x, y, w, h, link); }

Fl_Widget* MakeListViewWidget(int x, int y, int w, int h, TWidgetLink* link) {
    auto* wgt = new TListViewWidget(x, y, w, h, link);
    // draw reads this colour for the selected row's highlight.
    wgt->selection_color(FL_DARK_BLUE);
    return wgt;
}

}  // namespace kv
