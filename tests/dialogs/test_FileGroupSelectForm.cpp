#include "tests/dialogs/ComponentPageFixture.h"

#include "platform/Files.h"

using namespace kv;
using kv::test::ComponentPage;

namespace {

using S = std::vector<std::string>;

// Each visible row as a person reads it: its box, name and size.
S Rows(TFileGroupSelectForm& page) {
    S rows;
    std::vector<TTreeNode*> nodes = page.GroupTree()->VisibleNodes();
    for (size_t i = 0; i < nodes.size(); ++i) {
        auto* box = static_cast<TIncludeCheckBox*>(page.IncludeList()->Controls(static_cast<int>(i)));
        auto* size = static_cast<TSizeLabel*>(page.SizeList()->Controls(static_cast<int>(i)));
        EXPECT_TRUE(box->Visible() && size->Visible());
        TRect row;
        EXPECT_TRUE(page.GroupTree()->NodeRect(nodes[i], row));
        EXPECT_EQ(box->Top(), row.Top);
        EXPECT_EQ(size->Top(), row.Top);
        EXPECT_EQ(box->Group, TGroupTreeView::GroupOf(nodes[i]));
        rows.push_back(std::string(box->Checked() ? "[x] " : "[ ] ") + (box->Enabled() ? "" : "(disabled) ") +
                       nodes[i]->Text + " " + size->Caption());
    }
    return rows;
}

S Drives(TFileGroupSelectForm& page) {
    S drives;
    TDriveSpaceListView& list = *page.DriveList();
    for (int i = 0; i < list.Count(); ++i) {
        TListItem* item = list.Item(i);
        drives.push_back(item->Caption + " | " + item->SubItems.at(0) + " | " + item->SubItems.at(1) +
                         (item->StateIndex == 1 ? " | cross" : ""));
        EXPECT_EQ(item->ImageIndex, 0);
    }
    return drives;
}

// Drive C's free space depends on the host; the row is built from it.
std::string DriveC(const std::string& required) {
    return "C | " + required + " Bytes | " + Format("%.0n", {static_cast<double>(DiskFree(3))}) + " Bytes";
}

class FileGroupSelectForm : public ComponentPage {
protected:
    TFileGroupSelectForm* Page = nullptr;
    TFileGroupSelectForm& Show() {
        Page = new TFileGroupSelectForm(Application);
        Page->UpdatePage();
        return *Page;
    }
    TTreeNode* Node(const std::string& text) const { return Page->GroupTree()->FindNode(text); }
    TIncludeCheckBox* BoxOf(const std::string& text) const {
        for (int i = 0; i < Page->IncludeList()->Count(); ++i) {
            auto* box = static_cast<TIncludeCheckBox*>(Page->IncludeList()->Controls(i));
            if (box->Visible() && box->Group == TGroupTreeView::GroupOf(Node(text))) return box;
        }
        return nullptr;
    }
    int32_t DrivePanelHeight() const { return static_cast<TControl*>(Page->FindComponent("pnlDriveSpace"))->Height(); }
    template <class T>
    T* PagePart(const std::string& name) const {
        return static_cast<T*>(Page->FindComponent(name));
    }
};

}  // namespace

TEST_F(FileGroupSelectForm, ColumnsAndDrivesFollowTheGroupsAndExcludingOne) {
    Load("", "    Description.Strings = (\n      'The manual.'\n      'And the changes.')\n");
    TFileGroupSelectForm& page = Show();
    // The root is open one level; its total holds every selected byte below it. The
    // product itself cannot be left out.
    EXPECT_EQ(Rows(page), S({"[x] (disabled) Main 3,800 Bytes", "[x] Docs 1,300 Bytes", "[x] Extras 500 Bytes"}));
    // Extras' folder is written with a lower-case d; it has more than 2 GiB free.
    EXPECT_EQ(Drives(page), S({DriveC("3,300"), "D | 500 Bytes | 3,221,225,472 Bytes"}));
    EXPECT_EQ(DrivePanelHeight(), 61);
    EXPECT_TRUE(PagePart<TControl>("pnlIncludeSpacer")->Visible());
    EXPECT_EQ(PagePart<TEdit>("DirectoryLabel")->Text(), "c:\\app");
    EXPECT_FALSE(PagePart<TControl>("DescriptionMemo")->Visible());

    // Opening Docs shows Samples; the columns follow.
    page.GroupTree()->SetExpanded(Node("Docs"), true);
    EXPECT_EQ(Rows(page), S({"[x] (disabled) Main 3,800 Bytes", "[x] Docs 1,300 Bytes", "[x] Samples 300 Bytes",
                             "[x] Extras 500 Bytes"}));

    // Scrolled down a row in a lower tree: the columns start at the first row shown
    // and end after the last one that begins inside the tree.
    static_cast<TControl*>(Page->FindComponent("pnlGroups"))->SetHeight(62);
    page.GroupTree()->SetTopRow(1);
    ASSERT_EQ(page.GroupTree()->TopRow(), 1);
    S shown;
    for (int i = 0; i < page.IncludeList()->Count(); ++i) {
        auto* box = static_cast<TIncludeCheckBox*>(page.IncludeList()->Controls(i));
        if (box->Visible()) shown.push_back(box->Group->GroupName + "@" + std::to_string(box->Top()));
    }
    EXPECT_EQ(shown, S({"Docs@2", "Samples@20", "Extras@38"}));
    static_cast<TControl*>(Page->FindComponent("pnlGroups"))->SetHeight(107);
    page.GroupTree()->SetTopRow(0);

    // Clearing Docs' box: the parent drops by Docs' total, the drive by its own size
    // and Samples below it is no longer counted; Docs' own label stays.
    BoxOf("Docs")->Toggle();
    EXPECT_FALSE(Obj<TFileContainer>("Docs")->Include);
    EXPECT_EQ(Rows(page), S({"[x] (disabled) Main 2,500 Bytes", "[ ] Docs 1,300 Bytes", "[x] Samples 300 Bytes",
                             "[x] Extras 500 Bytes"}));
    EXPECT_EQ(Drives(page), S({DriveC("2,000"), "D | 500 Bytes | 3,221,225,472 Bytes"}));

    // Selecting Docs shows its description and folder.
    page.GroupTree()->SetSelected(Node("Docs"));
    EXPECT_TRUE(PagePart<TControl>("DescriptionMemo")->Visible());
    EXPECT_TRUE(PagePart<TControl>("GroupDescLabel")->Visible());
    EXPECT_EQ(PagePart<TMemo>("DescriptionMemo")->GetLines().CommaText(), "\"The manual.\",\"And the changes.\"");
    EXPECT_EQ(PagePart<TEdit>("DirectoryLabel")->Text(), "c:\\app\\docs");
    // Back in: everything as at the start.
    BoxOf("Docs")->Toggle();
    EXPECT_TRUE(Obj<TFileContainer>("Docs")->Include);
    EXPECT_EQ(Drives(page), S({DriveC("3,300"), "D | 500 Bytes | 3,221,225,472 Bytes"}));
}

TEST_F(FileGroupSelectForm, AGroupWithoutChoiceOrFolderChangeAndATypedFolder) {
    Load("", "    AllowChoice = False\n    AllowChangeDir = False\n");
    TFileGroupSelectForm& page = Show();
    EXPECT_EQ(Rows(page), S({"[x] (disabled) Main 3,800 Bytes", "[x] (disabled) Docs 1,300 Bytes", "[x] Extras 500 Bytes"}));
    EXPECT_TRUE(PagePart<TControl>("BrowseBtn")->Enabled());
    page.GroupTree()->SetSelected(Node("Docs"));
    EXPECT_FALSE(PagePart<TControl>("BrowseBtn")->Enabled());
    // Typing still moves the group, and Samples with it: drives in order of first
    // appearance, E (which does not exist) with the cross.
    PagePart<TEdit>("DirectoryLabel")->Type("E:\\Other");
    auto* docs = Obj<TFileContainer>("Docs");
    EXPECT_EQ(docs->DestDir(), "e:\\other");
    EXPECT_EQ(docs->DestDirType(), nullptr);
    EXPECT_EQ(Drives(page),
              S({DriveC("2,000"), "E | 1,300 Bytes | -1 Bytes | cross", "D | 500 Bytes | 3,221,225,472 Bytes"}));
    EXPECT_EQ(DrivePanelHeight(), 61);
    // A script's "clear Docs" is refused like the disabled box.
    EXPECT_TRUE(Page->Perform("clear Docs"));
    EXPECT_TRUE(docs->Include);
}

TEST_F(FileGroupSelectForm, DriveRows) {
    struct Row {
        const char* Docs;
        const char* Extras;
        S Drives;  // drive C comes first in every row: the product folder is on it
        int32_t Height;
    } rows[] = {
        // A destination without a drive is not listed.
        {"\\docs", "\\extras", {DriveC("2,000")}, 43},
        // C and d in order of first appearance.
        {"c:\\docs", "d:\\extras", {DriveC("3,300"), "D | 500 Bytes | 3,221,225,472 Bytes"}, 61},
        // Required equal to available shows the cross.
        {"C:\\Docs", "f:\\x", {DriveC("3,300"), "F | 500 Bytes | 500 Bytes | cross"}, 61},
        // Three drives.
        {"D:\\Docs", "F:\\X", {DriveC("2,000"), "D | 1,300 Bytes | 3,221,225,472 Bytes", "F | 500 Bytes | 500 Bytes | cross"}, 61},
    };
    for (const Row& r : rows) {
        Load();
        for (const auto& [name, dest] : {std::pair{"Docs", r.Docs}, std::pair{"Extras", r.Extras}}) {
            Obj<TFileContainer>(name)->SetDestDirType(nullptr);
            Obj<TFileContainer>(name)->SetDestDir(dest);
        }
        Show();
        EXPECT_EQ(Drives(*Page), r.Drives) << r.Docs << " " << r.Extras;
        EXPECT_EQ(DrivePanelHeight(), r.Height) << r.Docs << " " << r.Extras;
        delete Page;
        delete Form;
    }
}

TEST_F(FileGroupSelectForm, BrowseStartsAtTheGroupsFolderAndRemovesItWhenMadeForTheDialog) {
    Load();
    TFileGroupSelectForm& page = Show();
    page.GroupTree()->SetSelected(Node("Docs"));
    // Cancelled: nothing changes and the folder made for the dialog is gone again.
    Backend->SetScript("Cancel\n");
    PagePart<TButton>("BrowseBtn")->Click();
    EXPECT_EQ(Obj<TFileContainer>("Docs")->GetDestDir(), "C:\\App\\Docs");
    EXPECT_TRUE(Transcript().find("Path: [C:\\App\\Docs]") != std::string::npos) << Transcript();
    EXPECT_FALSE(DirectoryExists("C:\\App\\Docs"));
    EXPECT_TRUE(DirectoryExists("C:\\App"));
    // A typed folder is made by the dialog and becomes the group's.
    Backend->SetScript("type D:\\Manuals\\\nOK\n");
    PagePart<TButton>("BrowseBtn")->Click();
    EXPECT_EQ(Obj<TFileContainer>("Docs")->DestDir(), "D:\\Manuals");
    EXPECT_EQ(Obj<TFileContainer>("Docs")->DestDirType(), nullptr);
    EXPECT_TRUE(DirectoryExists("D:\\Manuals"));
    EXPECT_EQ(PagePart<TEdit>("DirectoryLabel")->Text(), "d:\\manuals");
    EXPECT_EQ(Drives(page)[1], "D | 1,800 Bytes | " + Format("%.0n", {static_cast<double>(DiskFree(4))}) + " Bytes");
}

TEST_F(FileGroupSelectForm, ContainerErrors) {
    Load();
    TFileGroupSelectForm& page = Show();
    page.Container = nullptr;
    try {
        page.UpdatePage();
        ADD_FAILURE();
    } catch (const IEFileGroupSelectForm& e) {
        EXPECT_EQ(e.Message(), "Cannot show the install file groups dialog for blank container property");
    }
    page.Container = Form;
    try {
        page.UpdatePage();
        ADD_FAILURE();
    } catch (const IEFileGroupSelectForm& e) {
        EXPECT_EQ(e.Message(), "Container is not a TFileContainer for GroupTreeView");
    }
}
