// A form's window on FLTK: one widget for each control, built from the model and
// brought up to date with it after every event.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forms/Forms.h"

class Fl_Widget;

namespace kv {

class TFormWindow;

// What a widget's callback needs: its window, its control and, for a radio item, the
// item's index.
struct TWidgetLink {
    TFormWindow* Window;
    TControl* Control;
    int Index = -1;
};

class TFormWindow : public Fl_Double_Window {
public:
    explicit TFormWindow(TCustomForm& form);
    ~TFormWindow() override;

    TCustomForm& Form() { return FForm; }
    // Makes the widgets anew when controls came or went, then copies every control's
    // state (place, visibility, text, values) into its widget.
    void Sync();
    // Whether the control is still on the form (a handler may have freed it).
    bool Live(const TControl* c) const;
    // Runs Fn for the control of a widget's callback, as a message handler.
    static void Act(TWidgetLink* link, const std::function<void()>& fn);

    TWidgetLink* Link(TControl* c, int index = -1);
    // Keeps an object as long as the widgets (text buffers, images).
    template <class T>
    T* Keep(std::unique_ptr<T> p) {
        T* raw = p.get();
        FKept.push_back(std::shared_ptr<void>(std::move(p)));
        return raw;
    }
    int handle(int event) override;

private:
    void Build();
    void BuildChildren(TWinControl& parent);
    std::vector<TControl*> ControlsNow() const;

    TCustomForm& FForm;
    std::vector<TControl*> FBuilt;
    std::map<TControl*, Fl_Widget*> FWidgets;
    std::vector<std::unique_ptr<TWidgetLink>> FLinks;
    std::vector<std::shared_ptr<void>> FKept;
    TWinControl* FFocused = nullptr;
};

}  // namespace kv
