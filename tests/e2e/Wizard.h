// The answers that take a scripted run of the sample through its before-install pages
// with Next: one line a page, in the order the pages come.
#pragma once

namespace kvtest {

inline const char* const kThroughTheWizard =
    "Next >\n"   // language
    "Next >\n"   // welcome
    "Next >\n"   // licence
    "Next >\n"   // setup type (Typical: no component page)
    "Next >\n";  // program folder

}  // namespace kvtest
