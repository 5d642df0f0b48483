// Text at the host's edge: the bytes of a font's character set to UTF-8 for what is
// drawn or written to a transcript, and typed UTF-8 back to them. The one place the
// system's code pages meet the host's UTF-8.
#pragma once

#include <string>

#include "forms/Font.h"

namespace kv {

// The machine's ANSI code page stands for DEFAULT_CHARSET.
std::string ToUtf8(const std::string& text, TFontCharset charset);
std::string FromUtf8(const std::string& text, TFontCharset charset);

}  // namespace kv
