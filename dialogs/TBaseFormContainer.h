// The one window of a wizard sequence: holds the pages of the current manager stacked
// on its display panel, moves between them skipping the pages that leave themselves
// out, takes its caption from the current page, and will not close before the
// sequence has finished or been aborted.
#pragma once

#include <cstdint>

#include "dialogs/cmp_TDialogManager.h"
#include "forms/ComCtrls.h"
#include "forms/ExtCtrls.h"
#include "forms/Forms.h"

namespace kv {

class TBaseInstallForm;

// Where a window of Width x Height goes on the screen for Position and the offsets.
TPoint PlaceOnScreenAt(TKelvaneDialogPosition position, int32_t leftOffset, int32_t topOffset, int32_t width,
                       int32_t height);

class TBaseFormContainer : public TForm {
    KV_CLASS(TBaseFormContainer, TForm)
public:
    explicit TBaseFormContainer(TComponent* owner);
    ~TBaseFormContainer() override;

    TPanel* DisplayPanel() const { return FDisplayPanel; }
    TTabControl* Tabs() const { return FTabs; }
    TRefList<TBaseInstallForm>& Pages() { return FPages; }
    bool Finished() const { return FFinished; }
    // The index of the current page, -1 before the first is shown.
    int32_t CurrentIndex() const { return FTabs->TabIndex(); }
    TBaseInstallForm* CurrentPage() const;

    virtual void NextPage();
    virtual void PreviousPage();
    virtual void PlaceOnScreen(TKelvaneDialogPosition position, int32_t leftOffset, int32_t topOffset);
    // Loads the current manager's pages and sorts them by Order; the number loaded.
    int32_t LoadPages();
    // Makes the page at Index current, or the nearest one in the direction of Backward
    // that does not skip itself; false when there is none.
    bool ShowPage(int32_t index, bool backward);

    void Notification(TComponent* component, TOperation operation) override;
    // Each page opens on the install objects' settings: Next takes them as they are.
    bool DefaultAnswerSuffices() const override { return true; }

private:
    void FormCreate(TObject*);
    void FormShow(TObject*);
    void FormResize(TObject*);
    void FormClose(TObject*, TCloseAction& action);
    void TabsChange(TObject*);
    void TabsChanging(TObject*, bool& allow);
    void SortPages();

    TPanel* FDisplayPanel;
    TTabControl* FTabs;
    TRefList<TBaseInstallForm> FPages;
    bool FFinished = false;
    bool FSizing = false;  // the create handler sets the size: no resize handling
};

}  // namespace kv
