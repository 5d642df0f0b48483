// Text at the window system's edge: the bytes of a control's character set to
// UTF-8 for drawing, and typed UTF-8 back to them.
#pragma once

#include <string>

#include "forms/Font.h"

namespace kv {

// The machine's ANSI code page stands for DEFAULT_CHARSET.
std::string ToUtf8(const std::string& text, TFontCharset charset);
std::string FromUtf8(const std::string& text, TFontCharset charset);

}  // namespace kv
