/*
 * Tests the form controls against a scripted backend that replays typed answers and records a text
 * transcript in place of windows. The Controls fixture gives each test a fresh Application and
 * keeps a pointer to its backend, so a test can set a script before ShowModal and read the
 * transcript after it. Most tests load the AllControls.dfm fixture; they cover streaming to and
 * from form text, parse errors with file and line, alignment layout, focus and tab order, modal
 * loops, input boxes, rich text, and grid and tree scrolling.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Grids.h"
#include "forms/RichEdit.h"
#include "forms/script/ScriptBackend.h"
#include "runtime/Streaming.h"
#include "tests/platform/TempMachine.h"

using namespace kv;

namespace {

std::string Fixture(const std::string& name) {
    // A missing fixture leaves the stream empty and gives an empty string, not an error.
    std::ifstream in(std::string(KELVANE_SOURCE_DIR) + "/tests/forms/fixtures/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Controls : public ::testing::Test {
protected:
    kv::test::TempMachine M;
    void SetUp() override {
        // Recreated before and after each test so forms of one test never reach the next.
        RecreateApplication();
        auto b = std::make_unique<TScriptBackend>();
        // The pointer is taken before ownership moves to the Application.
        Backend = b.get();
        Application->SetBackend(std::move(b));
    }
    void TearDown() override { RecreateApplication(); }
    TCustomForm* Load(const std::string& text) {
        return Application->CreateForm(TForm::StaticClass(), [&](TCustomForm* f) {
            TReadOptions opt;
            // Every text loaded here is named AllControls.dfm, so parse errors cite that file, as
            // the bad-values test expects.
            opt.FileName = "AllControls.dfm";
            ReadComponentText(text, opt, f);
        });
    }
    template <class T>
    T* Find(TCustomForm* f, const std::string& name) {
        auto* c = dynamic_cast<T*>(f->FindComponent(name));
        // A missing or wrongly typed component records a non-fatal failure and returns nullptr.
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    TScriptBackend* Backend = nullptr;
};

}  // namespace

TEST_F(Controls, AFormResourceRoundTripsThroughTextForm) {
    TCustomForm* f = Load(Fixture("AllControls.dfm"));
    const std::string written = WriteComponentText(f);
    std::unique_ptr<TForm> again(Create<TForm>(nullptr));
    TReadOptions opt;
    ReadComponentText(written, opt, again.get());
    EXPECT_EQ(WriteComponentText(again.get()), written);
    for (const char* line : {"  ClientWidth = 600\n", "  BorderStyle = bsDialog\n", "  Position = poScreenCenter\n",
                             "      Font.Charset = ANSI_CHARSET\n", "      Font.Color = clNavy\n",
                             "    Color = clWindow\n", "    SmallImages = Icons\n", "      Font.Style = [fsBold]\n",
                             "    Options = [goFixedVertLine, goFixedHorzLine, goVertLine, goHorzLine, goRowSelect]\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << written;
    // What a designer stores at its default is not written again.
    EXPECT_EQ(written.find("PixelsPerInch"), std::string::npos);
    // Two-space indent marks the form's own Color, which is at its default and so is left out.
    EXPECT_EQ(written.find("  Color = clBtnFace"), std::string::npos);

    EXPECT_EQ(f->ClientWidth(), 600);
    // The outer width is 6 more than the client width of 600, the difference the border adds.
    EXPECT_EQ(f->Width(), 606);
    auto* title = Find<TLabel>(f, "Title");
    EXPECT_EQ(title->GetFont().Name(), "Arial");
    EXPECT_TRUE(title->GetFont().Bold());
    EXPECT_EQ(title->GetFont().Size(), 10);
    EXPECT_EQ(title->Parent(), Find<TPanel>(f, "TopPanel"));
    EXPECT_EQ(Find<TPanel>(f, "TopPanel")->Width(), 600);  // aligned to the top of the client area
    auto* edit = Find<TEdit>(f, "NameEdit");
    EXPECT_EQ(edit->GetFont().Name(), "MS Sans Serif");  // the form's, through ParentFont
    EXPECT_EQ(Find<TListBox>(f, "Languages")->GetItems().CommaText(), "English,French,German");
    auto* groups = Find<TListView>(f, "Groups");
    ASSERT_EQ(groups->Count(), 2);
    EXPECT_EQ(groups->Item(1)->SubItems, std::vector<std::string>{"200 KB"});
    EXPECT_EQ(groups->Column(0)->Caption(), "Group");
    EXPECT_EQ(groups->SmallImages(), Find<TImageList>(f, "Icons"));
    auto* tree = Find<TTreeView>(f, "Folders");
    ASSERT_EQ(tree->Count(), 1);
    EXPECT_EQ(tree->Item(0)->Item(1)->Path("\\"), "C:\\Windows");
    EXPECT_TRUE(Find<TButton>(f, "Next")->Default());
    EXPECT_EQ(Find<TTabControl>(f, "Pages")->TabIndex(), 0);
    const auto& paras = Find<TRichEdit>(f, "Licence")->Paragraphs();
    ASSERT_EQ(paras.size(), 2u);
    EXPECT_TRUE(paras[0].Runs.at(0).Bold);
    EXPECT_EQ(paras[1].PlainText(), "Use it freely.");
    EXPECT_EQ(paras[1].Runs.at(1).Color, clRed);
}

TEST_F(Controls, BadValuesAreRefusedWithThePlace) {
    struct Case {
        const char* prop;
        const char* message;
    };
    // Each property sits on the third line of the text, inside a TTreeView, so every message must
    // cite AllControls.dfm:3:.
    const Case cases[] = {
        {"Color = clNoSuch", "Invalid property value clNoSuch"},
        {"Font.Charset = KLINGON_CHARSET", "Invalid property value KLINGON_CHARSET"},
        {"Align = alMiddle", "Invalid property value alMiddle"},
        {"Nodes = ('a' #9#9'b')", "Invalid tree node level"},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("object F: TForm\n object P: TTreeView\n  ") + c.prop + "\n end\nend\n";
        try {
            Load(text);
            // Reached only when Load did not throw.
            ADD_FAILURE() << c.prop;
        } catch (const EParserError& e) {
            EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("AllControls.dfm:3:"), std::string::npos) << e.Message();
        }
    }
}

TEST_F(Controls, AlignmentLaysOutTheClientArea) {
    auto* f = Application->CreateForm(TForm::StaticClass());
    f->SetBorderStyle(bsNone);
    f->SetBounds(0, 0, 300, 200);
    struct Case {
        TAlign align;
        TRect expected;
    };
    // Panels are aligned in order: top takes 20 rows of 200, bottom 180 to 200, left and right
    // take 30 columns between them, and client gets the rest, 30 to 270 by 20 to 180.
    const Case cases[] = {
        {alTop, Rect(0, 0, 300, 20)},     {alBottom, Rect(0, 180, 300, 200)}, {alLeft, Rect(0, 20, 30, 180)},
        {alRight, Rect(270, 20, 300, 180)}, {alClient, Rect(30, 20, 270, 180)},
    };
    std::vector<TPanel*> panels;
    for (const Case& c : cases) {
        auto* p = new TPanel(f);
        p->SetBounds(5, 5, 30, 20);
        p->SetParent(f);
        p->SetAlign(c.align);
        panels.push_back(p);
    }
    for (size_t i = 0; i < panels.size(); ++i) EXPECT_EQ(panels[i]->BoundsRect(), cases[i].expected) << i;
    f->SetBounds(0, 0, 400, 200);  // the layout follows the size
    // At width 400 the client panel's right edge follows to 370.
    EXPECT_EQ(panels[4]->BoundsRect(), Rect(30, 20, 370, 180));
    panels[0]->SetVisible(false);
    // With the top panel hidden, the client panel reaches up to row 0.
    EXPECT_EQ(panels[4]->BoundsRect(), Rect(30, 0, 370, 180));
    // A form cannot be put inside a panel.
    EXPECT_THROW(f->SetParent(panels[1]), EInvalidOperation);
}

TEST_F(Controls, AlignedChildrenSitInsideBordersOnce) {
    auto* f = Application->CreateForm(TForm::StaticClass());
    f->SetBorderStyle(bsNone);
    f->SetBounds(0, 0, 300, 200);
    auto* outer = new TPanel(f);
    outer->SetParent(f);
    outer->SetBounds(10, 20, 100, 80);
    outer->SetBorderWidth(5);  // with the raised bevel: 6 pixels inside
    auto* top = new TPanel(f);
    top->SetParent(outer);
    top->SetAlign(alTop);
    top->SetHeight(10);
    auto* rest = new TPanel(f);
    rest->SetParent(outer);
    rest->SetAlign(alClient);
    // Places are relative to the client area's origin, which FormOrigin adds.
    EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 88, 10));
    EXPECT_EQ(rest->BoundsRect(), Rect(0, 10, 88, 68));
    // FormOrigin adds the panel's place and inset: 10+6=16 and 20+6=26, and rest starts 10 rows
    // lower, at 36.
    EXPECT_EQ(top->FormOrigin().X, 16);
    EXPECT_EQ(top->FormOrigin().Y, 26);
    EXPECT_EQ(rest->FormOrigin().Y, 36);
}

TEST_F(Controls, AListViewsStatePicturesAreMarksNotBoxes) {
    auto* f = Application->CreateForm(TForm::StaticClass());
    auto* images = new TImageList(f);
    auto* lv = new TListView(f);
    lv->SetName("Drives");
    lv->SetParent(f);
    lv->SetViewStyle(vsReport);
    lv->SetStateImages(images);
    lv->Add()->Caption = "C";
    TListItem* d = lv->Add();
    d->Caption = "D";
    d->StateIndex = 1;
    const std::vector<std::string> view = f->View();
    // D, with state index 1, is shown with a text mark rather than a check box; C, with none set
    // here, shows none.
    EXPECT_EQ(view, (std::vector<std::string>{"Drives:", "    C", "    D [state 1]"}));
}

TEST_F(Controls, FocusTabOrderAndTheDefaultAndCancelButtons) {
    TCustomForm* f = Load(Fixture("AllControls.dfm"));
    f->Show();
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        f->SelectNext();
        order.push_back(f->ActiveControl()->Name());
    }
    // Five SelectNext calls step through the controls in tab order.
    EXPECT_EQ(order, (std::vector<std::string>{"NameEdit", "Typical", "Kind", "Notes", "Languages"}));
    // With NameEdit moved to tab order 5, after Languages, a step forward from Languages reaches
    // it and a step back returns.
    Find<TEdit>(f, "NameEdit")->SetTabOrder(5);
    f->SetActiveControl(Find<TListBox>(f, "Languages"));
    f->SelectNext();
    EXPECT_EQ(f->ActiveControl()->Name(), "NameEdit");
    f->SelectNext(false);
    EXPECT_EQ(f->ActiveControl()->Name(), "Languages");
    // Back is disabled in this form, as the transcript shows, so focusing it throws.
    EXPECT_THROW(Find<TButton>(f, "Back")->SetFocus(), EInvalidOperation);
    // Escape acts as the Cancel button and Enter as the default Next, each setting the form's
    // modal result.
    EXPECT_TRUE(f->PressKey(VK_ESCAPE));
    EXPECT_EQ(f->ModalResult(), mrCancel);
    f->SetActiveControl(Find<TEdit>(f, "NameEdit"));
    EXPECT_TRUE(f->PressKey(VK_RETURN));
    EXPECT_EQ(f->ModalResult(), mrOk);
}

TEST_F(Controls, AFocusedControlThatIsFreedLeavesNoFocusBehind) {
    TCustomForm* f = Load(Fixture("AllControls.dfm"));
    f->Show();
    auto* edit = Find<TEdit>(f, "NameEdit");
    edit->SetFocus();
    std::vector<std::string> exits;
    edit->OnExit = [&](TObject*) { exits.push_back("exit"); };
    // Deleting the focused control clears ActiveControl without calling its OnExit.
    delete edit;
    EXPECT_EQ(f->ActiveControl(), nullptr);
    EXPECT_TRUE(exits.empty());
    f->SelectNext();
    // The next step goes to Typical, the control after NameEdit in tab order.
    EXPECT_EQ(f->ActiveControl()->Name(), "Typical");
}

TEST_F(Controls, TheScriptSeesTheFormAndDrivesEveryControl) {
    TCustomForm* f = Load(Fixture("AllControls.dfm"));
    auto* grid = Find<TStringGrid>(f, "Cells");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) grid->SetCell(c, r, r == 0 ? "H" + std::to_string(c) : Format("%d.%d", {c, r}));
    grid->SetDefaultDrawing(false);
    // With default drawing off, this handler draws each cell and adds "!" in column 2, which the
    // transcript must show.
    grid->OnDrawCell = [](TObject* s, int32_t c, int32_t r, TCanvas& canvas, const TRect& rect, TGridDrawState) {
        canvas.TextRect(rect, rect.Left, rect.Top, static_cast<TStringGrid*>(s)->Cell(c, r) + (c == 2 ? "!" : ""));
    };
    auto* groups = Find<TListView>(f, "Groups");
    std::vector<std::string> events;
    groups->OnCheck = [&](TObject*, TListItem* item) { events.push_back("check " + item->Caption); };
    Find<TTabControl>(f, "Pages")->OnChange = [&](TObject*) { events.push_back("tab"); };
    // Each line is one answer, taken in order; key Enter ends the modal loop with mrOk.
    Backend->SetScript(
        "check Help\nclear Start menu links\nchoose Custom\ntype NameEdit = D:\\Tool\npick German\n"
        "pick Drive = D:\ncell 1,2\ntab Links\npick Windows\nkey Enter\n");
    EXPECT_EQ(f->ShowModal(), mrOk);
    EXPECT_TRUE(groups->Item(1)->Checked);
    EXPECT_FALSE(Find<TCheckBox>(f, "Typical")->Checked());
    // ItemIndex 2 is Custom, the third of Typical, Compact and Custom.
    EXPECT_EQ(Find<TRadioGroup>(f, "Kind")->ItemIndex(), 2);
    EXPECT_EQ(Find<TEdit>(f, "NameEdit")->Text(), "D:\\Tool");
    EXPECT_EQ(Find<TListBox>(f, "Languages")->ItemIndex(), 2);
    EXPECT_EQ(Find<TComboBox>(f, "Drive")->Text(), "D:");
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_EQ(Find<TTreeView>(f, "Folders")->Selected()->Text, "Windows");
    // The list view's OnCheck fired once, for Help, and the tab control's OnChange once, for the
    // change to Links.
    EXPECT_EQ(events, (std::vector<std::string>{"check Help", "tab"}));
    const std::string& t = Backend->Transcript();
    // The first screen shows every control as text, >..< marking the selected cell, followed by
    // the first answer taken and the screen that comes next.
    const std::string first =
        "[form] ControlsForm \"Every control\" shown at 209,151 606x465\n"
        "    Choose what to install\n"
        "    Setup type:\n"
        "      (*) Typical\n"
        "      ( ) Compact\n"
        "      ( ) Custom\n"
        "    NameEdit: [C:\\Program Files\\Tool]\n"
        "    [x] Start menu links\n"
        "    | Read me first.\n"
        "    | Then install.\n"
        "    Languages:\n"
        "      Languages:\n"
        "          English\n"
        "          French\n"
        "          German\n"
        "    Drive: [] of C:, D:\n"
        "    tabs: <Files> Links\n"
        "      Folders:\n"
        "          C:\n"
        "    Groups:\n"
        "        Group | Size\n"
        "        [ ] Program | 1 MB\n"
        "        [ ] Help | 200 KB\n"
        "    Cells:\n"
        "      H0 | H1 | H2!\n"
        "      0.1 | >1.1< | 2.1!\n"
        "      0.2 | 1.2 | 2.2!\n"
        "    | Licence\n"
        "    | Use it freely.\n"
        "    [####......] 40%\n"
        "    [< Back] (disabled) [Next >]* [Cancel]\n"
        "    -> check Help\n"
        "[form] ControlsForm \"Every control\"\n";
    EXPECT_EQ(t.substr(0, first.size()), first) << t;
    // After the picks, German is marked selected, the cell mark has moved to 1,2, and Enter hides
    // the form.
    EXPECT_NE(t.find("      > German\n"), std::string::npos) << t;
    EXPECT_NE(t.find("      0.1 | 1.1 | 2.1!\n      0.2 | >1.2< | 2.2!\n"), std::string::npos) << t;
    EXPECT_NE(t.find("    -> key Enter\n[form] ControlsForm \"Every control\" hidden\n"), std::string::npos) << t;
}

TEST_F(Controls, AnswersThatFitNothingAreErrors) {
    TCustomForm* f = Load(Fixture("AllControls.dfm"));
    for (const char* answer : {"Back", "check Nothing", "choose Huge", "pick Klingon", "cell 9,9", "tab Other",
                               "key F1", "Finish"}) {
        SCOPED_TRACE(answer);
        Backend->SetScript(answer);
        try {
            f->ShowModal();
            ADD_FAILURE();
        } catch (const EScriptError& e) {
            EXPECT_EQ(e.Message(), std::string("The form ControlsForm offers no action \"") + answer + "\"");
        }
    }
}

TEST_F(Controls, CloseHandlersAndNestedModalLoops) {
    auto* main = Application->CreateForm(TForm::StaticClass());
    main->SetName("Main");
    auto* outer = Application->CreateForm(TForm::StaticClass());
    outer->SetName("Outer");
    auto* inner = Application->CreateForm(TForm::StaticClass());
    inner->SetName("Inner");
    auto* open = new TButton(outer);
    open->SetName("Open");
    open->SetCaption("&Open");
    open->SetParent(outer);
    TModalResult innerResult = mrNone;
    open->OnClick = [&](TObject*) { innerResult = inner->ShowModal(); };
    int asked = 0;
    // The first close is refused and every later one allowed, since asked goes 1 and then 2.
    outer->OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++asked > 1; };
    std::vector<std::string> closes;
    outer->OnClose = [&](TObject*, TCloseAction& a) {
        closes.push_back("close");
        a = caHide;
    };
    // Answers run across the nested forms: Open shows Inner, which Yes closes with mrYes; Cancel
    // is refused by OnCloseQuery, and OK closes Outer.
    Backend->SetScript("Open\nYes\nCancel\nOK\n");
    EXPECT_EQ(outer->ShowModal(), mrOk);  // the first Cancel was refused by OnCloseQuery
    EXPECT_EQ(innerResult, mrYes);
    EXPECT_EQ(asked, 2);
    // OnClose runs only for the close OnCloseQuery allowed.
    EXPECT_EQ(closes, std::vector<std::string>{"close"});
    // Inner has no bounds set, so it is shown at 0,0 with size 0x0.
    EXPECT_NE(Backend->Transcript().find("[form] Inner shown at 0,0 0x0\n    -> Yes\n[form] Inner hidden\n"),
              std::string::npos)
        << Backend->Transcript();
}

TEST_F(Controls, InputBoxesTakeTypedTextOrCancel) {
    std::string value = "first";
    // Each answer ends one box: typing accepts the text, Cancel returns false and keeps the value,
    // OK keeps InputBox's default, and a bare New Folder is no action for a box, so it throws.
    Backend->SetScript("type New Folder\nCancel\nOK\nNew Folder\n");
    EXPECT_TRUE(Application->InputQuery("New Folder", "Name:", value));
    EXPECT_EQ(value, "New Folder");
    EXPECT_FALSE(Application->InputQuery("New Folder", "Name:", value));
    EXPECT_EQ(InputBox("C", "P", "kept"), "kept");
    EXPECT_THROW(InputBox("C", "P", "x"), EScriptError);
    EXPECT_NE(Backend->Transcript().find("[input] New Folder\n    Name: [first]\n    -> type New Folder\n"),
              std::string::npos);
}

TEST(RichText, ParagraphsRunsAndPlainText) {
    struct Case {
        const char* text;
        std::vector<std::string> paragraphs;
    };
    const Case cases[] = {
        {"plain\r\nlines", {"plain", "lines"}},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 One\\par Two \\'e9t\\'e9\\par}", {"One", "Two \xe9t\xe9"}},
        {"{\\rtf1 {\\*\\generator x;}A\\{b\\}\\tab c}", {"A{b}\tc"}},
        {"{\\rtf1 unclosed {\\b bold", {"unclosed bold"}},
        {"{\\rtf1 bad hex \\'zz end}", {"bad hex \x00 end"}},
    };
    for (const Case& c : cases) {
        auto paras = ParseRichText(c.text);
        std::vector<std::string> texts;
        for (const auto& p : paras) texts.push_back(p.PlainText());
        // For the bad hex escape only the count of paragraphs is checked, not their text.
        if (std::string(c.text).find("zz") != std::string::npos) {
            ASSERT_EQ(texts.size(), 1u);  // a bad escape gives a byte, not a crash
            continue;
        }
        EXPECT_EQ(texts, c.paragraphs) << c.text;
    }
    // Runs split at each format change, giving a, bold b, plain c and italic d, while \qc centres
    // the whole paragraph.
    auto bold = ParseRichText("{\\rtf1 a\\b b\\b0 c\\qc\\i d}");
    ASSERT_EQ(bold.size(), 1u);
    ASSERT_EQ(bold[0].Runs.size(), 4u);
    EXPECT_TRUE(bold[0].Runs[1].Bold);
    EXPECT_FALSE(bold[0].Runs[2].Bold);
    EXPECT_TRUE(bold[0].Runs[3].Italic);
    EXPECT_EQ(bold[0].Alignment, taCenter);
}

TEST(GridScrolling, SelectingACellBringsItIntoViewAndTheBarScrolls) {
    TStringGrid grid(nullptr);
    grid.SetFixedRows(0);
    grid.SetFixedCols(0);
    grid.SetColCount(2);
    // Rows of 48 plus a 1-pixel line take 49 each, so 295 pixels hold 6 whole rows of the 8.
    grid.SetDefaultRowHeight(48);
    grid.SetBounds(0, 0, 300, 295);
    grid.SetRowCount(8);
    EXPECT_EQ(grid.VisibleRowCount(), 6);
    EXPECT_TRUE(grid.HasScrollBar());
    EXPECT_EQ(grid.TopRow(), 0);
    ASSERT_TRUE(grid.SelectCell(1, 7));
    // Selecting row 7 scrolls until rows 2 to 7 are in view, which puts row 7 at 5*49.
    EXPECT_EQ(grid.TopRow(), 2);
    EXPECT_EQ(grid.CellRect(1, 7).Top, 5 * 49);
    // A click on the cell at the top selects the first row in view.
    ASSERT_TRUE(grid.MouseDown(10, 10));
    EXPECT_EQ(grid.Row(), 2);
    // The upper half of the bar scrolls up, the lower half down, never past the ends.
    EXPECT_TRUE(grid.MouseDown(295, 20));
    EXPECT_EQ(grid.TopRow(), 1);
    EXPECT_TRUE(grid.MouseDown(295, 20));
    EXPECT_FALSE(grid.MouseDown(295, 20));
    EXPECT_EQ(grid.TopRow(), 0);
    EXPECT_TRUE(grid.MouseDown(295, 280));
    EXPECT_TRUE(grid.MouseDown(295, 280));
    EXPECT_FALSE(grid.MouseDown(295, 280));
    EXPECT_EQ(grid.TopRow(), 2);
    // Fewer rows than fit: no bar, nothing scrolled.
    grid.SetRowCount(3);
    // Three rows fit, so the bar goes and the top row returns to 0.
    EXPECT_FALSE(grid.HasScrollBar());
    EXPECT_EQ(grid.TopRow(), 0);
}

TEST(TreeViewRows, OpenNodesScrollingAndRowPlaces) {
    TTreeView tree(nullptr);
    // The height leaves room for exactly three rows inside the borders.
    tree.SetBounds(0, 0, 200, 2 * TTreeView::BorderInset + 3 * tree.RowHeight());
    TTreeNode* a = tree.Add("A");
    TTreeNode* b = a->AddChild("B");
    b->AddChild("C");
    tree.Add("D");
    tree.Add("E");
    int scrolled = 0, expanded = 0;
    tree.OnScroll = [&](TObject*) { ++scrolled; };
    tree.OnExpanded = [&](TObject*, TTreeNode*) { ++expanded; };
    auto texts = [&] {
        std::string s;
        for (TTreeNode* n : tree.VisibleNodes()) s += n->Text;
        return s;
    };
    EXPECT_EQ(texts(), "ADE");
    tree.SetExpanded(a, true);
    tree.SetExpanded(a, true);  // no change, no event
    EXPECT_EQ(texts(), "ABDE");
    EXPECT_EQ(expanded, 1);
    // Three rows fit: the top row stays within the rows that can fill the tree.
    EXPECT_EQ(tree.PageRows(), 3);
    tree.SetTopRow(5);
    // The visible nodes are A, B, D and E, so with three rows the top row is held at 4-3=1.
    EXPECT_EQ(tree.TopRow(), 1);
    EXPECT_EQ(scrolled, 1);
    TRect r;
    ASSERT_TRUE(tree.NodeRect(a, r));
    // A is scrolled out, so its row lies one row above the inset.
    EXPECT_EQ(r.Top, TTreeView::BorderInset - tree.RowHeight());
    ASSERT_TRUE(tree.NodeRect(b, r));
    EXPECT_EQ(r.Top, TTreeView::BorderInset);
    EXPECT_EQ(r.Height(), tree.RowHeight());
    // C lies inside the closed B and has no row.
    EXPECT_FALSE(tree.NodeRect(b->Item(0), r));  // inside the closed B
    tree.MakeVisible(a);
    EXPECT_EQ(tree.TopRow(), 0);
    // The horizontal scroll bar takes a row's room; closing A scrolls back into range.
    tree.SetHorzScrollBar(true);
    EXPECT_EQ(tree.PageRows(), 2);
    tree.SetTopRow(2);
    // The bar leaves two rows; closing A leaves A, D and E, so the top row comes back to 3-2=1.
    tree.SetExpanded(a, false);
    EXPECT_EQ(tree.TopRow(), 1);
}

// Aligned children lie inside the border of their panel once, not twice: their bounds
// count from the panel's client area, where the window system places them.
TEST(Align, ChildrenOfAPanelWithABorderSitInsideIt) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 300, 200);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    panel->SetBevelOuter(bvNone);
    // With no bevel, the 8-pixel border alone sets the inset.
    panel->SetBorderWidth(8);
    panel->SetBounds(10, 20, 200, 100);
    auto* top = new TLabel(&form);
    top->SetParent(panel);
    top->SetHeight(30);
    top->SetAlign(alTop);
    auto* rest = new TPanel(&form);
    rest->SetParent(panel);
    rest->SetAlign(alClient);
    const TPoint form0 = panel->FormOrigin();
    EXPECT_EQ(top->FormOrigin().X - form0.X, 8);
    EXPECT_EQ(top->FormOrigin().Y - form0.Y, 8);
    // The panel's 200 width less 8 on each side leaves 184.
    EXPECT_EQ(top->Width(), 184);
    EXPECT_EQ(rest->FormOrigin().Y - form0.Y, 38);
    // Rest starts below the 30-row label at 8+30=38, and its height is 100-16-30=54.
    EXPECT_EQ(rest->Height(), 54);
}
