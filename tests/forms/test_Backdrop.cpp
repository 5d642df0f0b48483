/*
 * Tests the backdrop and the 3D label: the gradient colour of each row, the label painting its
 * caption over shadow copies, and both controls read from form text and written back unchanged.
 */
#include <gtest/gtest.h>

#include "forms/Backdrop.h"
#include "forms/Forms.h"
#include "runtime/Streaming.h"

using namespace kv;

TEST(Backdrop, AVerticalGradientFromTheStartToTheEndColour) {
    TBackdrop b(nullptr);
    b.SetStartColor(RGB(0, 0, 255));
    b.SetEndColor(clBlack);
    EXPECT_EQ(b.RowColor(0, 101), RGB(0, 0, 255));
    // Row 50 of 101 is halfway, where blue going from 255 to 0 is 127.5; the expected 128 means
    // the half is rounded up.
    EXPECT_EQ(b.RowColor(50, 101), RGB(0, 0, 128));
    EXPECT_EQ(b.RowColor(100, 101), clBlack);
    EXPECT_EQ(b.RowColor(0, 1), RGB(0, 0, 255));  // one row: the start colour
    b.SetStartColor(clBtnFace);                     // system colours are resolved
    EXPECT_EQ(b.RowColor(0, 10), RGB(192, 192, 192));
}

TEST(Backdrop, TheCaptionIsDrawnOverItsShadow) {
    TRotate3DLabel l(nullptr);
    l.SetCaption("Product");
    l.SetShadowDepth(3);
    TTextCanvas canvas;
    l.Paint(canvas);
    // A shadow depth of 3 gives four drawings of the caption.
    EXPECT_EQ(canvas.Texts, std::vector<std::string>(4, "Product"));
    EXPECT_EQ(canvas.Font.Color(), clWhite);  // the face comes last
    l.SetShadowDepth(99);
    // Depth is capped at 32.
    EXPECT_EQ(l.ShadowDepth(), 32);
}

TEST(Backdrop, BothStreamWithTheMainForm) {
    const std::string text =
        "object Form1: TForm\n"
        "  object Backdrop1: TBackdrop\n"
        "    StartColor = clNavy\n"
        "  end\n"
        "  object Title1: TRotate3DLabel\n"
        "    Left = 32\n"
        "    Top = 16\n"
        "    Width = 700\n"
        "    Height = 64\n"
        "    Font.Name = 'Arial'\n"
        "    Caption = 'Tool'\n"
        "    ShadowColor = clGray\n"
        "  end\n"
        "end\n";
    std::unique_ptr<TForm> f(Create<TForm>(nullptr));
    TReadOptions opt;
    ReadComponentText(text, opt, f.get());
    auto* b = dynamic_cast<TBackdrop*>(f->FindComponent("Backdrop1"));
    ASSERT_NE(b, nullptr);
    // Backdrop1's text gives no Align, yet it is alClient, so it fills the borderless 640x480
    // form.
    EXPECT_EQ(b->Align(), alClient);
    EXPECT_EQ(b->StartColor(), clNavy);
    f->SetBorderStyle(bsNone);
    f->SetBounds(0, 0, 640, 480);
    EXPECT_EQ(b->BoundsRect(), Rect(0, 0, 640, 480));
    const std::string written = WriteComponentText(f.get());
    EXPECT_NE(written.find("    StartColor = clNavy\n"), std::string::npos) << written;
    EXPECT_NE(written.find("    ShadowColor = clGray\n"), std::string::npos) << written;
    std::unique_ptr<TForm> again(Create<TForm>(nullptr));
    ReadComponentText(written, opt, again.get());
    // Reading the written text back and writing it again must give the same text.
    EXPECT_EQ(WriteComponentText(again.get()), written);
}
