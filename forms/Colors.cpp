/*
 * Maps colour and charset names for streaming. Resolves system colours through a fixed scheme
 * table, formats unnamed colours as hex, and maps font charsets to code pages.
 */
#include "forms/Colors.h"

#include <cstdio>

namespace kv {

// Name table used by ColorToString and by the colour properties that the controls register with
// WithIdents.
const TIntIdents ColorIdents{{
    {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen}, {"clOlive", clOlive}, {"clNavy", clNavy},
    {"clPurple", clPurple}, {"clTeal", clTeal}, {"clGray", clGray}, {"clSilver", clSilver}, {"clRed", clRed},
    {"clLime", clLime}, {"clYellow", clYellow}, {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua},
    {"clWhite", clWhite}, {"clLtGray", clLtGray}, {"clDkGray", clDkGray}, {"clNone", clNone},
    {"clDefault", clDefault}, {"clScrollBar", clScrollBar}, {"clBackground", clBackground},
    {"clActiveCaption", clActiveCaption}, {"clInactiveCaption", clInactiveCaption}, {"clMenu", clMenu},
    {"clWindow", clWindow}, {"clWindowFrame", clWindowFrame}, {"clMenuText", clMenuText},
    {"clWindowText", clWindowText}, {"clCaptionText", clCaptionText}, {"clActiveBorder", clActiveBorder},
    {"clInactiveBorder", clInactiveBorder}, {"clAppWorkSpace", clAppWorkSpace}, {"clHighlight", clHighlight},
    {"clHighlightText", clHighlightText}, {"clBtnFace", clBtnFace}, {"clBtnShadow", clBtnShadow},
    {"clGrayText", clGrayText}, {"clBtnText", clBtnText}, {"clInactiveCaptionText", clInactiveCaptionText},
    {"clBtnHighlight", clBtnHighlight}, {"cl3DDkShadow", cl3DDkShadow}, {"cl3DLight", cl3DLight},
    {"clInfoText", clInfoText}, {"clInfoBk", clInfoBk},
}};

// The table is indexed by system colour index, so its 25 entries line up with indices 0 to 24.
TColor ColorToRGB(TColor color) {
    // The classic scheme, in system colour index order.
    static const TColor kScheme[] = {
        0xC0C0C0, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000, 0x000000,
        0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0, 0x808080, 0x808080,
        0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xDFDFDF, 0x000000, 0xE1FFFF,
    };
    // Only a top byte of exactly 0x80 marks a system colour. Any other colour loses its top byte
    // and is returned as it stands; for example, clRed stays 0x0000FF.
    if ((static_cast<uint32_t>(color) & 0xFF000000u) != 0x80000000u) return color & 0xFFFFFF;
    const uint32_t index = static_cast<uint32_t>(color) & 0xFF;
    // clBtnFace (0x8000000F) reads entry 15. An index past the table's end gives clBlack.
    return index < std::size(kScheme) ? kScheme[index] : clBlack;
}

std::string ColorToString(TColor color) {
    std::string name;
    // A named colour streams by its name.
    if (ColorIdents.ToIdent(color, name)) return name;
    char buf[16];
    // An unnamed colour is written as '$' and eight uppercase hex digits; for example, 0x00123456
    // becomes "$00123456".
    std::snprintf(buf, sizeof buf, "$%08X", static_cast<uint32_t>(color));
    return buf;
}

const TIntIdents CharsetIdents{{
    {"ANSI_CHARSET", ANSI_CHARSET}, {"DEFAULT_CHARSET", DEFAULT_CHARSET}, {"SYMBOL_CHARSET", SYMBOL_CHARSET},
    {"MAC_CHARSET", MAC_CHARSET}, {"SHIFTJIS_CHARSET", SHIFTJIS_CHARSET}, {"HANGEUL_CHARSET", HANGEUL_CHARSET},
    {"JOHAB_CHARSET", JOHAB_CHARSET}, {"GB2312_CHARSET", GB2312_CHARSET},
    {"CHINESEBIG5_CHARSET", CHINESEBIG5_CHARSET}, {"GREEK_CHARSET", GREEK_CHARSET},
    {"TURKISH_CHARSET", TURKISH_CHARSET}, {"VIETNAMESE_CHARSET", VIETNAMESE_CHARSET},
    {"HEBREW_CHARSET", HEBREW_CHARSET}, {"ARABIC_CHARSET", ARABIC_CHARSET}, {"BALTIC_CHARSET", BALTIC_CHARSET},
    {"RUSSIAN_CHARSET", RUSSIAN_CHARSET}, {"THAI_CHARSET", THAI_CHARSET},
    {"EASTEUROPE_CHARSET", EASTEUROPE_CHARSET}, {"OEM_CHARSET", OEM_CHARSET},
}};

// Charsets without a case, such as ANSI_CHARSET, SYMBOL_CHARSET and MAC_CHARSET, fall to code page
// 1252. Only DEFAULT_CHARSET uses the caller's code page.
unsigned CharsetCodePage(TFontCharset charset, unsigned defaultCodePage) {
    switch (charset) {
    case DEFAULT_CHARSET: return defaultCodePage;
    case SHIFTJIS_CHARSET: return 932;
    case HANGEUL_CHARSET: return 949;
    case JOHAB_CHARSET: return 1361;
    case GB2312_CHARSET: return 936;
    case CHINESEBIG5_CHARSET: return 950;
    case GREEK_CHARSET: return 1253;
    case TURKISH_CHARSET: return 1254;
    case VIETNAMESE_CHARSET: return 1258;
    case HEBREW_CHARSET: return 1255;
    case ARABIC_CHARSET: return 1256;
    case BALTIC_CHARSET: return 1257;
    case RUSSIAN_CHARSET: return 1251;
    case THAI_CHARSET: return 874;
    case EASTEUROPE_CHARSET: return 1250;
    case OEM_CHARSET: return 437;
    default: return 1252;
    }
}

}  // namespace kv
