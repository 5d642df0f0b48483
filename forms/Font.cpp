/*
 * Registers the font's published properties and keeps its fields behind setters that fire OnChange
 * only when a value really changes. Size is computed from Height at 96 pixels an inch and is not
 * stored, so Height alone carries the size. Assign copies all five fields together and notifies
 * once.
 */
#include "forms/Font.h"

namespace kv {

const TEnumInfo FontStyleInfo{"TFontStyle", {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}};

KV_REGISTER_CLASS(TFont, TPersistent) {
    b.Byte("Charset", &TFont::Charset, &TFont::SetCharset, DEFAULT_CHARSET).WithIdents(CharsetIdents);
    b.Integer("Color", &TFont::Color, &TFont::SetColor, clWindowText).WithIdents(ColorIdents);
    b.Integer("Height", &TFont::Height, &TFont::SetHeight, -11);
    b.String("Name", &TFont::Name, &TFont::SetName, "MS Sans Serif");
    b.Integer("Size", &TFont::Size, &TFont::SetSize).StoredIf([](const TFont&) { return false; });
    b.Set("Style", FontStyleInfo, &TFont::Style, &TFont::SetStyle, 0);
}

void TFont::SetName(const std::string& v) {
    if (v == FName) return;
    FName = v;
    Changed();
}

void TFont::SetHeight(int32_t v) {
    if (v == FHeight) return;
    FHeight = v;
    Changed();
}

// A negative height rounds to points: Height -11 gives -(-792 - 48) / 96 = 840 / 96 = 8.
int32_t TFont::Size() const { return -(FHeight * 72 - (FHeight < 0 ? 48 : -48)) / 96; }

// Size 8 gives -(768 + 36) / 72 = -11, which reverses the Size example.
void TFont::SetSize(int32_t points) { SetHeight(-(points * 96 + 36) / 72); }

void TFont::SetStyle(TFontStyles v) {
    if (v == FStyle) return;
    FStyle = v;
    Changed();
}

void TFont::SetColor(TColor v) {
    if (v == FColor) return;
    FColor = v;
    Changed();
}

void TFont::SetCharset(TFontCharset v) {
    if (v == FCharset) return;
    FCharset = v;
    Changed();
}

void TFont::Assign(const TPersistent* source) {
    auto* f = dynamic_cast<const TFont*>(source);
    // A source that is not a TFont goes to the base class, and an equal font returns without
    // firing OnChange.
    if (!f) return inherited::Assign(source);
    if (Equals(*f)) return;
    FName = f->FName;
    FHeight = f->FHeight;
    FStyle = f->FStyle;
    FColor = f->FColor;
    FCharset = f->FCharset;
    Changed();
}

bool TFont::Equals(const TFont& o) const {
    return FName == o.FName && FHeight == o.FHeight && FStyle == o.FStyle && FColor == o.FColor &&
           FCharset == o.FCharset;
}

}  // namespace kv
