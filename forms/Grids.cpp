/*
 * Implements a string grid control that holds text cells by row then column, optional per-column
 * widths over a default, one selected cell and a vertical scroll position in FTopRow. Layout comes
 * from CellRect, which adds each column's width plus a one-pixel line and moves scrollable rows up
 * by the rows scrolled past; Paint, MouseDown and the scroll bar all rely on it and on
 * VisibleRowCount. Clicks and arrow keys both go through SelectCell, which lets OnSelectCell
 * refuse, scrolls the row into view and then fires Click. SetRowCount clamps the scroll position
 * again through SetTopRow.
 */
#include "forms/Grids.h"

#include "forms/ControlProps.h"

namespace kv {

// Names listed in the same order as the TGridOption enumerators, whose values are the bit
// positions HasOption tests with 1u << option.
const TEnumInfo GridOptionInfo{"TGridOption",
                               {"goFixedVertLine", "goFixedHorzLine", "goVertLine", "goHorzLine", "goRangeSelect",
                                "goDrawFocusSelected", "goRowSizing", "goColSizing", "goRowMoving", "goColMoving",
                                "goEditing", "goTabs", "goRowSelect", "goAlwaysShowEditor", "goThumbTracking"}};

// Published properties, each with getter, setter and default; the defaults agree with the field
// initialisers in the class declaration.
KV_REGISTER_CLASS(TStringGrid, TCustomControl) {
    PublishWinControl(b, true, clWindow);
    b.Integer("ColCount", &TStringGrid::ColCount, &TStringGrid::SetColCount, 5);
    b.Boolean("DefaultDrawing", &TStringGrid::DefaultDrawing, &TStringGrid::SetDefaultDrawing, true);
    b.Integer("DefaultColWidth", &TStringGrid::DefaultColWidth, &TStringGrid::SetDefaultColWidth, 64);
    b.Integer("DefaultRowHeight", &TStringGrid::DefaultRowHeight, &TStringGrid::SetDefaultRowHeight, 24);
    b.Integer("FixedCols", &TStringGrid::FixedCols, &TStringGrid::SetFixedCols, 1);
    b.Integer("FixedRows", &TStringGrid::FixedRows, &TStringGrid::SetFixedRows, 1);
    b.Set("Options", GridOptionInfo, &TStringGrid::Options, &TStringGrid::SetOptions, 0x1F);
    b.Integer("RowCount", &TStringGrid::RowCount, &TStringGrid::SetRowCount, 5);
    b.Event("OnDrawCell", &TStringGrid::OnDrawCell);
    b.Event("OnSelectCell", &TStringGrid::OnSelectCell);
}

TStringGrid::TStringGrid(TComponent* owner) : TCustomControl(owner) {
    FTabStop = true;
    FColor = clWindow;
}

// Negative counts become zero; stored cells and the selected column are left as they are, and Cell
// reads anything at or past the count as empty.
void TStringGrid::SetColCount(int32_t v) { FColCount = std::max(v, 0); }

void TStringGrid::SetRowCount(int32_t v) {
    FRowCount = std::max(v, 0);
    // Clamps the scroll position again so a shrunken grid keeps a TopRow within range; e.g. 20
    // rows, 1 fixed and 7 visible allow at most 13.
    SetTopRow(FTopRow);
}

int32_t TStringGrid::VisibleRowCount() const {
    // Each row takes its height plus a one-pixel line; e.g. client height 200, row height 24 and
    // one fixed row give (200 - 25) / 25 = 7 scrollable rows. A client too short for one row still
    // reports 1.
    const int32_t fixedHeight = FFixedRows * (FDefaultRowHeight + 1);
    return std::max<int32_t>(1, (ClientHeight() - fixedHeight) / (FDefaultRowHeight + 1));
}

void TStringGrid::SetTopRow(int32_t row) {
    // The largest TopRow leaves a full page at the bottom; with fewer rows than fit, last falls
    // back to FFixedRows so the clamp's lower bound never exceeds its upper one.
    const int32_t last = std::max(FFixedRows, FRowCount - VisibleRowCount());
    FTopRow = std::clamp(row, FFixedRows, last);
}

int32_t TStringGrid::ColWidth(int32_t col) const {
    // An index past the vector or a negative entry marks a column never given its own width; both
    // use DefaultColWidth.
    if (col >= 0 && static_cast<size_t>(col) < FColWidths.size() && FColWidths[static_cast<size_t>(col)] >= 0)
        return FColWidths[static_cast<size_t>(col)];
    return FDefaultColWidth;
}

void TStringGrid::SetColWidth(int32_t col, int32_t width) {
    if (col < 0 || col >= FColCount) throw EListError(Format("Grid index out of range (%d)", {col}));
    // The width vector grows only up to this column, and the new slots get -1 so they keep
    // following DefaultColWidth.
    if (FColWidths.size() <= static_cast<size_t>(col)) FColWidths.resize(static_cast<size_t>(col) + 1, -1);
    FColWidths[static_cast<size_t>(col)] = width;
}

std::string TStringGrid::Cell(int32_t col, int32_t row) const {
    // Reads never throw: negative indexes, rows never written, columns past a stored row's length
    // and cells beyond the current ColCount or RowCount all read as empty, so shrinking the grid
    // hides text without erasing it.
    if (row < 0 || col < 0 || static_cast<size_t>(row) >= FCells.size()) return {};
    const auto& r = FCells[static_cast<size_t>(row)];
    return static_cast<size_t>(col) < r.size() && col < FColCount && row < FRowCount ? r[static_cast<size_t>(col)]
                                                                                     : std::string();
}

void TStringGrid::SetCell(int32_t col, int32_t row, const std::string& text) {
    if (col < 0 || row < 0 || col >= FColCount || row >= FRowCount)
        throw EListError(Format("Grid index out of range (%d, %d)", {col, row}));
    // Storage grows only on write: missing rows up to this one are added empty and this row is
    // widened to the column.
    if (FCells.size() <= static_cast<size_t>(row)) FCells.resize(static_cast<size_t>(row) + 1);
    auto& r = FCells[static_cast<size_t>(row)];
    if (r.size() <= static_cast<size_t>(col)) r.resize(static_cast<size_t>(col) + 1);
    r[static_cast<size_t>(col)] = text;
}

bool TStringGrid::SelectCell(int32_t col, int32_t row) {
    // Disabled grids and fixed or out-of-range cells are refused before OnSelectCell is asked.
    if (!EffectivelyEnabled()) return false;
    if (col < FFixedCols || row < FFixedRows || col >= FColCount || row >= FRowCount) return false;
    bool can = true;
    // The handler receives can = true and may set it false; then selection and scroll position
    // stay as they were.
    OnSelectCell(this, col, row, can);
    if (!can) return false;
    FCol = col;
    FRow = row;
    // Scrolls only as far as needed: a row above the view becomes TopRow, a row below it becomes
    // the last visible one. E.g. TopRow 1, 7 visible, row 10: TopRow becomes 10 - 7 + 1 = 4,
    // showing rows 4 to 10.
    if (row < FTopRow) SetTopRow(row);
    else if (row >= FTopRow + VisibleRowCount()) SetTopRow(row - VisibleRowCount() + 1);
    Click();
    return true;
}

TRect TStringGrid::CellRect(int32_t col, int32_t row) const {
    int32_t x = 0;
    // Columns never scroll horizontally; x is summed from column 0 as width plus a one-pixel line,
    // so with widths of 64 column 2 starts at 130.
    for (int32_t c = 0; c < col; ++c) x += ColWidth(c) + 1;
    // Fixed rows stay; the others move up by the rows scrolled away.
    const int32_t shown = row < FFixedRows ? row : row - (FTopRow - FFixedRows);
    // E.g. FixedRows 1 and TopRow 4: row 4 is shown at position 1, so y = 25, while rows 1 to 3
    // get negative y.
    const int32_t y = shown * (FDefaultRowHeight + 1);
    return Bounds(x, y, ColWidth(col), FDefaultRowHeight);
}

void TStringGrid::DrawCell(TCanvas& canvas, int32_t col, int32_t row) {
    TGridDrawState state = 0;
    const bool fixed = col < FFixedCols || row < FFixedRows;
    if (fixed) state |= gdFixed;
    // Fixed cells are never selected or focused; with goRowSelect every scrollable cell of the
    // selected row is marked selected, but only the current cell gets gdFocused, and only while
    // the grid has focus.
    if (!fixed && (row == FRow && (col == FCol || HasOption(goRowSelect)))) state |= gdSelected;
    if (!fixed && row == FRow && col == FCol && Focused()) state |= gdFocused;
    const TRect r = CellRect(col, row);
    // The font is reset for each cell because the default path recolours it for selected cells.
    canvas.Font.Assign(&GetFont());
    // Default painting runs when DefaultDrawing is on or no handler is set, so a grid without
    // OnDrawCell shows its text; with both, the handler draws after the default cell.
    if (FDefaultDrawing || !OnDrawCell) {
        canvas.BrushColor = fixed ? clBtnFace : (state & gdSelected) ? clHighlight : Color();
        if (state & gdSelected) canvas.Font.SetColor(clHighlightText);
        canvas.FillRect(r);
        canvas.TextRect(r, r.Left + 2, r.Top + 2, Cell(col, row));
    }
    if (OnDrawCell) OnDrawCell(this, col, row, canvas, r, state);
}

void TStringGrid::Paint(TCanvas& canvas) {
    canvas.BrushColor = Color();
    canvas.FillRect(Rect(0, 0, Width(), Height()));
    // Cells end where the scroll bar begins.
    const int32_t cellsWidth = HasScrollBar() ? Width() - kScrollBarWidth : Width();
    for (int32_t r = 0; r < FRowCount; ++r) {
        // Rows scrolled past are skipped while fixed rows are always drawn.
        if (r >= FFixedRows && r < FTopRow) continue;
        // Rows come in increasing y, so the first one starting at or below the bottom edge ends
        // the loop; columns stop the same way at the right edge.
        if (CellRect(0, r).Top >= Height()) break;
        for (int32_t c = 0; c < FColCount; ++c) {
            const TRect cell = CellRect(c, r);
            if (cell.Left >= cellsWidth) break;
            DrawCell(canvas, c, r);
            canvas.PenColor = clGray;
            // Grid lines go on the pixel right of and below each cell, the gap that CellRect's +1
            // spacing leaves.
            canvas.Line(cell.Right, cell.Top, cell.Right, cell.Bottom);
            canvas.Line(cell.Left, cell.Bottom, cell.Right + 1, cell.Bottom);
        }
    }
    // The scroll bar and outer frame are drawn after the cells so no cell covers them.
    if (HasScrollBar()) PaintScrollBar(canvas, cellsWidth);
    canvas.PenColor = clBlack;
    canvas.FrameRect(Rect(0, 0, Width(), Height()));
}

void TStringGrid::PaintScrollBar(TCanvas& canvas, int32_t left) {
    // A trough with a thumb whose place and length show the rows in view; the upper and
    // lower arrow boxes mark where a click scrolls.
    const int32_t w = kScrollBarWidth, h = Height();
    canvas.BrushColor = clBtnFace;
    canvas.FillRect(Rect(left, 0, left + w, h));
    // The max(1, ...) guards keep the divisions defined with no scrollable rows or a control
    // shorter than both arrow boxes.
    const int32_t rows = std::max(1, FRowCount - FFixedRows), track = std::max(1, h - 2 * w);
    // Thumb place and length are proportional to TopRow and the page within the scrollable rows.
    // E.g. height 200, w 16: track 168; 20 scrollable rows, TopRow 5 past the fixed rows, 7
    // visible: top 16 + 168 * 5 / 20 = 58, length 168 * 7 / 20 = 58.
    const int32_t thumbTop = w + track * (FTopRow - FFixedRows) / rows;
    const int32_t thumbHeight = std::max(8, track * VisibleRowCount() / rows);
    canvas.BrushColor = clBtnShadow;
    // The thumb is cut off at the lower arrow box, since the 8-pixel minimum can carry it past the
    // track.
    canvas.FillRect(Rect(left + 2, thumbTop, left + w - 2, std::min(h - w, thumbTop + thumbHeight)));
    canvas.PenColor = clBlack;
    canvas.FrameRect(Rect(left, 0, left + w, w));
    canvas.FrameRect(Rect(left, h - w, left + w, h));
    // Each arrow is four lines of 1, 3, 5 and 7 pixels, widening away from its tip.
    for (int32_t i = 0; i < 4; ++i) {
        canvas.Line(left + w / 2 - i, 5 + i, left + w / 2 + i + 1, 5 + i);               // up
        canvas.Line(left + w / 2 - i, h - 6 - i, left + w / 2 + i + 1, h - 6 - i);       // down
    }
}

bool TStringGrid::MouseDown(int32_t x, int32_t y) {
    // A click anywhere in the bar's column scrolls one row; the result is false when TopRow was
    // already at that end of its range.
    if (HasScrollBar() && x >= Width() - kScrollBarWidth) {
        // Above the middle scrolls up a row, below it down.
        const int32_t before = FTopRow;
        SetTopRow(FTopRow + (y < Height() / 2 ? -1 : 1));
        return FTopRow != before;
    }
    // Hit-testing skips scrolled-off rows as Paint does, because their negative positions can
    // overlap the fixed rows and would otherwise catch clicks there.
    for (int32_t r = 0; r < FRowCount; ++r) {
        if (r >= FFixedRows && r < FTopRow) continue;
        for (int32_t c = 0; c < FColCount; ++c)
            if (CellRect(c, r).Contains(x, y)) return SelectCell(c, r);
    }
    return false;
}

bool TStringGrid::KeyDown(uint16_t key) {
    switch (key) {
    // Arrow keys step one cell; SelectCell refuses moves into fixed cells or past the edge, so the
    // selection stays and false is returned.
    case VK_LEFT: return SelectCell(FCol - 1, FRow);
    case VK_RIGHT: return SelectCell(FCol + 1, FRow);
    case VK_UP: return SelectCell(FCol, FRow - 1);
    case VK_DOWN: return SelectCell(FCol, FRow + 1);
    default: return false;
    }
}

}  // namespace kv
