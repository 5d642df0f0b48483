// The string grid: rows and columns of text cells, fixed header rows and columns,
// cells drawn by the grid or by its owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forms/StdCtrls.h"

namespace kv {

enum TGridOption : uint8_t { goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRangeSelect,
                             goDrawFocusSelected, goRowSizing, goColSizing, goRowMoving, goColMoving, goEditing,
                             goTabs, goRowSelect, goAlwaysShowEditor, goThumbTracking };
extern const TEnumInfo GridOptionInfo;
using TGridOptions = uint32_t;
enum TGridDrawStateFlag : uint8_t { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = uint8_t;
using TDrawCellEvent = TEvent<TObject*, int32_t, int32_t, TCanvas&, const TRect&, TGridDrawState>;
using TSelectCellEvent = TEvent<TObject*, int32_t, int32_t, bool&>;

class TStringGrid : public TCustomControl {
    KV_CLASS(TStringGrid, TCustomControl)
public:
    explicit TStringGrid(TComponent* owner);
    int32_t ColCount() const { return FColCount; }
    void SetColCount(int32_t v);
    int32_t RowCount() const { return FRowCount; }
    void SetRowCount(int32_t v);
    int32_t FixedCols() const { return FFixedCols; }
    void SetFixedCols(int32_t v) { FFixedCols = v; }
    int32_t FixedRows() const { return FFixedRows; }
    void SetFixedRows(int32_t v) {
        FFixedRows = v;
        FTopRow = v;
    }
    int32_t DefaultColWidth() const { return FDefaultColWidth; }
    void SetDefaultColWidth(int32_t v) { FDefaultColWidth = v; }
    int32_t DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int32_t v) { FDefaultRowHeight = v; }
    int32_t ColWidth(int32_t col) const;
    void SetColWidth(int32_t col, int32_t width);
    TGridOptions Options() const { return FOptions; }
    void SetOptions(TGridOptions v) { FOptions = v; }
    bool HasOption(TGridOption o) const { return FOptions & (1u << o); }
    bool DefaultDrawing() const { return FDefaultDrawing; }
    void SetDefaultDrawing(bool v) { FDefaultDrawing = v; }

    // Cells outside the grid read as empty; writing one raises EListError.
    std::string Cell(int32_t col, int32_t row) const;
    void SetCell(int32_t col, int32_t row, const std::string& text);
    int32_t Col() const { return FCol; }
    int32_t Row() const { return FRow; }
    // A person clicks a cell: OnSelectCell may refuse it; then OnClick. False when
    // the cell is fixed, outside the grid or refused.
    bool SelectCell(int32_t col, int32_t row);
    // The cell's rectangle in the grid's client coordinates, as the grid is scrolled
    // (rows above TopRow lie above the top edge).
    TRect CellRect(int32_t col, int32_t row) const;
    // The first row shown below the fixed rows; selecting a cell scrolls it into view.
    int32_t TopRow() const { return FTopRow; }
    void SetTopRow(int32_t row);
    // The scrollable rows that fit in the grid at once (at least one).
    int32_t VisibleRowCount() const;
    // More rows than fit: the grid shows a vertical scroll bar at its right edge.
    bool HasScrollBar() const { return FRowCount - FFixedRows > VisibleRowCount(); }
    static constexpr int32_t kScrollBarWidth = 16;
    // Paints one cell: OnDrawCell when the owner draws, else the cell's text.
    void DrawCell(TCanvas& canvas, int32_t col, int32_t row);

    bool Paints() const override { return true; }
    void Paint(TCanvas& canvas) override;
    // A click selects the cell under it; the arrow keys move the selection.
    bool MouseDown(int32_t x, int32_t y) override;
    bool KeyDown(uint16_t key) override;

    TDrawCellEvent OnDrawCell;
    TSelectCellEvent OnSelectCell;

private:
    void PaintScrollBar(TCanvas& canvas, int32_t left);
    int32_t FColCount = 5, FRowCount = 5, FFixedCols = 1, FFixedRows = 1, FDefaultColWidth = 64,
            FDefaultRowHeight = 24;
    int32_t FCol = 1, FRow = 1;
    int32_t FTopRow = 1;
    TGridOptions FOptions = 0x1F;  // fixed and cell lines, range select
    bool FDefaultDrawing = true;
    std::vector<int32_t> FColWidths;
    std::vector<std::vector<std::string>> FCells;  // by row
};

}  // namespace kv
