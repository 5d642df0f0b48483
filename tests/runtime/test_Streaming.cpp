/*
 * Exercises text streaming of components: ReadComponentText turns an object definition into a tree
 * of registered components, and WriteComponentText turns such a tree back into canonical text. The
 * test classes live in anonymous namespaces and are registered with KV_REGISTER_CLASS, whose
 * builder binds each published name to a member or accessor pair and, where given, a default. The
 * tests check byte-exact round trips and generic mode, where unknown classes survive as property
 * bags. They also check error messages that carry line and column, 64-bit literal limits, cleanup
 * after failing components, and a seeded mutation fuzz. The shared Handlers component supplies the
 * one event handler name the sample text uses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "runtime/Streaming.h"

using namespace kv;

namespace {

// The names are listed in the same order as TColourKind, so each name's position equals its
// enumerator value; the Colour enum and the Colours set registrations both take this table.
const TEnumInfo kColourInfo{"TColourKind", {"ckRed", "ckGreen", "ckBlue"}};
enum TColourKind { ckRed, ckGreen, ckBlue };

class TInfo : public TPersistent {
    KV_CLASS(TInfo, TPersistent)
public:
    std::string CompanyName, Version = "1.0";
    // Copies both strings when the source is a TInfo; any other source falls through to the base
    // class Assign.
    void Assign(const TPersistent* s) override {
        if (auto* o = dynamic_cast<const TInfo*>(s)) {
            CompanyName = o->CompanyName;
            Version = o->Version;
            return;
        }
        inherited::Assign(s);
    }
};

// The Entries collection makes one of these for each "item ... end" block; Key and Size are the
// values such a block can set.
class TEntryItem : public TCollectionItem {
    KV_CLASS(TEntryItem, TCollectionItem)
public:
    std::string Key;
    int32_t Size = 0;
};

// A component with every kind of published value.
class TThing : public TComponent {
    KV_CLASS(TThing, TComponent)
public:
    // The collection is given its item class and this component, which is what lets reading
    // "Entries = <...>" produce TEntryItem objects.
    explicit TThing(TComponent* owner) : TComponent(owner), Entries(TEntryItem::StaticClass(), this) {}
    // The default 5 matches the one passed when Count is registered, so a fresh TThing writes no
    // Count line.
    int32_t Count = 5;
    int64_t Big = 0;
    uint16_t Small = 0;
    uint8_t Tiny = 0;
    bool Enabled = true;
    double Ratio = 0;
    std::string Caption;
    TColourKind Colour = ckRed;
    uint32_t Colours = 0;
    TInfo Information;
    TStringList Lines;
    TCollection Entries;
    TNotifyEvent OnClick;
    int32_t UniqueID = 0;
    // Filled by SetLink and Loaded, so a test can see the order in which the reader called them.
    std::vector<std::string> Log;  // what happened while loading

    TThing* Link() const { return FLink; }
    // The log entry is made only while csLoading is set, proving the reader stored the reference
    // during loading; afterwards Link() returns the new target, as the read test checks.
    void SetLink(TThing* t) {
        if (InState(csLoading)) Log.push_back("store link");
        SetReference(FLink, t);
    }
    TInfo* GetInformation() { return &Information; }
    TStringList* GetLines() { return &Lines; }
    TCollection* GetEntries() { return &Entries; }
    // The link's name is logged when Loaded runs, so "nil" here would show that a reference was
    // still unresolved when the component finished loading.
    void Loaded() override {
        inherited::Loaded();
        Log.push_back(std::string("loaded, link ") + (FLink ? FLink->Name() : "nil"));
    }
    // UniqueID is not registered like the others; it is streamed through DefineProperty with a
    // reader that rejects any non-integer value, a writer that returns it, and a flag that writes
    // it only when it is nonzero. The fault table expects the reader's EReadError text to come
    // back inside an EParserError with a position.
    void DefineProperties(TFiler& f) override {
        f.DefineProperty(
            "UniqueID",
            [this](const TValue& v) {
                if (v.Kind != TValue::vaInt) throw EReadError("UniqueID must be an integer");
                UniqueID = static_cast<int32_t>(v.Int);
            },
            [this] { return TValue::Integer(UniqueID); }, UniqueID != 0);
    }

private:
    TThing* FLink = nullptr;
};

// Minimal root class; Width is registered with default 0, so an untouched form writes only its
// header.
class TRootForm : public TComponent {
    KV_CLASS(TRootForm, TComponent)
public:
    using TComponent::TComponent;
    int32_t Width = 0;
};

}  // namespace

KV_REGISTER_CLASS(TInfo, TPersistent) {
    // Each builder call names the published property and passes the same member pointer as getter
    // and setter; Version's "1.0" default matches its initializer, so an unchanged Version is not
    // written.
    b.String("CompanyName", &TInfo::CompanyName, &TInfo::CompanyName);
    b.String("Version", &TInfo::Version, &TInfo::Version, "1.0");
}
KV_REGISTER_CLASS(TEntryItem, TCollectionItem) {
    b.String("Key", &TEntryItem::Key, &TEntryItem::Key);
    b.Integer("Size", &TEntryItem::Size, &TEntryItem::Size);
}
KV_REGISTER_CLASS(TThing, TComponent) {
    b.Integer("Count", &TThing::Count, &TThing::Count, 5);
    b.Int64("Big", &TThing::Big, &TThing::Big);
    b.Word("Small", &TThing::Small, &TThing::Small);
    b.Byte("Tiny", &TThing::Tiny, &TThing::Tiny);
    b.Boolean("Enabled", &TThing::Enabled, &TThing::Enabled, true);
    b.Float("Ratio", &TThing::Ratio, &TThing::Ratio);
    b.String("Caption", &TThing::Caption, &TThing::Caption);
    b.Enum<TColourKind>("Colour", kColourInfo, &TThing::Colour, &TThing::Colour, ckRed);
    b.Set("Colours", kColourInfo, &TThing::Colours, &TThing::Colours);
    // Object properties get only a getter, so their values, such as Information.CompanyName or
    // Lines.Strings, reach the existing object that getter returns.
    b.Object<TInfo>("Information", &TThing::GetInformation);
    b.Object<TStringList>("Lines", &TThing::GetLines);
    b.Object<TCollection>("Entries", &TThing::GetEntries);
    // The text names a component; the reader resolves it by name even when the target is declared
    // later, and rejects a component of another class, as the "not a TThing" fault shows.
    b.Reference<TThing>("Link", &TThing::Link, &TThing::SetLink);
    b.Event("OnClick", &TThing::OnClick);
}
KV_REGISTER_CLASS(TRootForm, TComponent) { b.Integer("Width", &TRootForm::Width, &TRootForm::Width, 0); }

namespace {

// Every value kind, references in both directions, handlers, in canonical form.
const char* kEveryKind =
    "object Form1: TRootForm\n"
    "  Width = 640\n"
    "  object Thing1: TThing\n"
    "    Count = -3\n"
    "    Big = 123456789012\n"
    "    Small = 65535\n"
    "    Tiny = 255\n"
    "    Enabled = False\n"
    "    Ratio = 2.5\n"
    "    Caption = 'It''s '#13#10'two lines'#233\n"
    "    Colour = ckBlue\n"
    "    Colours = [ckRed, ckBlue]\n"
    "    Information.CompanyName = 'Kelvane'\n"
    "    Information.Version = '2.0'\n"
    "    Lines.Strings = (\n"
    "      'first'\n"
    "      ''\n"
    "      'third')\n"
    "    Entries = <\n"
    "      item\n"
    "        Key = 'a'\n"
    "        Size = 1\n"
    "      end\n"
    "      item\n"
    "        Key = 'b'\n"
    "      end>\n"
    "    Link = Thing2\n"
    "    OnClick = Form1Click\n"
    "    UniqueID = 42\n"
    "  end\n"
    "  object Thing2: TThing\n"
    "    Link = Thing1\n"
    "  end\n"
    "end\n";

// Every expected error message starts with the file name "test.def" set here; the unique_ptr takes
// the returned root. generic lets unknown classes be kept instead of rejected.
std::unique_ptr<TComponent> Read(const std::string& text, TComponent* handlers = nullptr, bool generic = false) {
    TReadOptions opt;
    opt.FileName = "test.def";
    opt.HandlerSource = handlers;
    opt.Generic = generic;
    return std::unique_ptr<TComponent>(ReadComponentText(text, opt));
}

// One function-static component, set up once through the initializer of a static bool, so all
// tests and fuzz iterations share a single registry holding Form1Click; its handler does nothing
// because only the name must resolve.
TComponent& Handlers() {
    static TComponent h(nullptr);
    static bool once = [] {
        h.RegisterHandler<TObject*>("Form1Click", [](TObject*) {});
        return true;
    }();
    (void)once;
    return h;
}

}  // namespace

// Reads the sample with handlers and checks each value kind, both directions of the references,
// and the state after loading.
TEST(Streaming, ReadsEveryKindAndResolvesForwardReferences) {
    auto root = Read(kEveryKind, &Handlers());
    auto* t1 = static_cast<TThing*>(root->FindComponent("Thing1"));
    auto* t2 = static_cast<TThing*>(root->FindComponent("Thing2"));
    ASSERT_TRUE(t1 && t2);
    EXPECT_EQ(static_cast<TRootForm*>(root.get())->Width, 640);
    EXPECT_EQ(t1->Count, -3);
    EXPECT_EQ(t1->Big, 123456789012);
    EXPECT_EQ(t1->Small, 65535);
    EXPECT_FALSE(t1->Enabled);
    EXPECT_EQ(t1->Ratio, 2.5);
    // A doubled quote inside quotes stands for one quote, and #13, #10 and #233 stand for the
    // bytes with those numbers.
    EXPECT_EQ(t1->Caption, "It's \r\ntwo lines\xE9");
    EXPECT_EQ(t1->Colour, ckBlue);
    // Set bits follow enumerator values: ckRed is bit 0 (1) and ckBlue is bit 2 (4), so [ckRed,
    // ckBlue] gives 5.
    EXPECT_EQ(t1->Colours, 5u);
    EXPECT_EQ(t1->Information.CompanyName, "Kelvane");
    EXPECT_EQ(t1->Lines.Count(), 3);
    EXPECT_EQ(t1->Entries.Count(), 2);
    EXPECT_EQ(static_cast<TEntryItem*>(t1->Entries.Items(0))->Size, 1);
    EXPECT_EQ(t1->Link(), t2);  // forward reference
    EXPECT_EQ(t2->Link(), t1);
    EXPECT_EQ(t1->OnClick.Name(), "Form1Click");
    EXPECT_TRUE(t1->OnClick.Assigned());
    EXPECT_EQ(t1->UniqueID, 42);
    // The reference was stored while loading, and Loaded saw every reference resolved.
    EXPECT_EQ(t1->Log, (std::vector<std::string>{"store link", "loaded, link Thing2"}));
    EXPECT_EQ(t2->Log, (std::vector<std::string>{"store link", "loaded, link Thing1"}));
    EXPECT_FALSE(t1->InState(csLoading));
}

// The text read with handlers and the text read in generic mode must both write back byte for
// byte, which shows the sample is already canonical.
TEST(Streaming, WritesOnlyDifferencesAndRoundTrips) {
    auto root = Read(kEveryKind, &Handlers());
    EXPECT_EQ(WriteComponentText(root.get()), kEveryKind);
    auto generic = Read(kEveryKind, nullptr, true);  // classes known, handlers as names
    EXPECT_EQ(WriteComponentText(generic.get()), kEveryKind);
    // Defaults are not written.
    TRootForm form(nullptr);
    form.SetName("Form1");
    // Made with the form as owner, so it is written as a child object of Form1.
    auto* t = new TThing(&form);
    t->SetName("T");
    // Every value of the fresh form and thing equals its registered default, so only the object
    // headers and ends are written.
    EXPECT_EQ(WriteComponentText(&form), "object Form1: TRootForm\n  object T: TThing\n  end\nend\n");
}

// In generic mode every value syntax, whether braces of hex bytes, sets, lists, empty collections,
// handler names or nil, is kept and written back unchanged, even for unregistered classes.
TEST(Streaming, GenericModeKeepsUnknownClassesAsPropertyBags) {
    const std::string text =
        "object Form1: TSetupForm\n"
        "  Caption = 'Setup'\n"
        "  object Install1: TSetupEngine\n"
        "    Information.CompanyName = 'ACME'\n"
        "    DestDirType = psProgramFiles\n"
        "    Data = {\n"
        "      00FF10}\n"
        "    Things = [a, b]\n"
        "    Items = ()\n"
        "    Empty = <>\n"
        "    OnBeforeProcess = Form1Before\n"
        "    Nothing = nil\n"
        "  end\n"
        "end\n";
    auto root = Read(text, nullptr, true);
    EXPECT_EQ(WriteComponentText(root.get()), text);
    EXPECT_THROW(Read(text), EParserError);  // not generic: TSetupForm is unknown
}

// Columns count from 1: in "  Width = 'wide'" the quote is the 11th character, hence ":2:11:"; in
// "    Small = 70000" the number starts at column 13 and exceeds a Word's 65535.
TEST(Streaming, EveryFaultNamesLineAndColumn) {
    struct Case { std::string text; std::string where; std::string what; };
    const Case cases[] = {
        {"object F: TRootForm\n  object X: TNoSuchClass\n  end\nend\n", ":2:3:", "Class TNoSuchClass not found"},
        {"object F: TRootForm\n  Height = 3\nend\n", ":2:3:", "Property Height does not exist"},
        {"object F: TRootForm\n  Width = 'wide'\nend\n", ":2:11:", "an integer expected"},
        {"object F: TRootForm\n  object T: TThing\n    Colour = ckPurple\n  end\nend\n", ":3:14:", "Invalid property value ckPurple"},
        {"object F: TRootForm\n  object T: TThing\n    Colours = [ckRed, nope]\n  end\nend\n", ":3:15:", "Invalid property value nope"},
        {"object F: TRootForm\n  object T: TThing\n    Link = Nobody\n  end\nend\n", ":3:12:", "Unresolved reference to Nobody"},
        {"object F: TRootForm\n  object T: TThing\n    OnClick = NoHandler\n  end\nend\n", ":3:15:", "Handler NoHandler does not exist"},
        {"object F: TRootForm\n  object T: TThing\n    Caption = 'open\n  end\nend\n", ":3:15:", "Unterminated string"},
        {"object F: TRootForm\n  object T: TThing\n    Small = 3\n", ":4:1:", "Missing 'end' of object T"},
        {"object F: TRootForm\nend\ngarbage\n", ":3:1:", "Unexpected text after the end"},
        {"object F: TRootForm\n  object T: TThing\n    Small = 70000\n  end\nend\n", ":3:13:", "Value out of range"},
        {"object F: TRootForm\n  object T: TThing\n    Lines.Strings = ('a' 3)\n  end\nend\n", ":3:21:", "list of strings"},
        {"object F: TRootForm\n  object T: TThing\n    Link = Form2\n  end\n  object Form2: TRootForm\n  end\nend\n", ":3:12:", "not a TThing"},
        {"object F: TRootForm\n  object T: TThing\n    UniqueID = 'x'\n  end\nend\n", ":3:16:", "UniqueID must be an integer"},
        {"object F: TRootForm\n  Data = {0A1}\nend\n", ":2:10:", "odd number"},
        {"object F: TRootForm\n  object T: TThing\n  end\n  object T: TThing\n  end\nend\n", ":4:3:", "A component named T already exists"},
        {"object F: TRootForm\n  Width = (1 2\n", ":2:11:", "Unterminated list"},
        {"object F: TRootForm\n  Width = #300\nend\n", ":2:11:", "out of range"},
    };
    // Any case that reads without error is a failure; otherwise the message must contain both the
    // position prefix and the fault text.
    for (const auto& c : cases) {
        try {
            Read(c.text, &Handlers());
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const EParserError& e) {
            EXPECT_NE(e.Message().find("test.def" + c.where), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.what), std::string::npos) << e.Message();
        }
    }
}

TEST(Streaming, NestingDepthIsBounded) {
    // 5000 opening brackets must end in a parser error rather than unbounded recursion, even in
    // generic mode where any value syntax is accepted.
    std::string deep = "object F: TRootForm\n  Width = " + std::string(5000, '(') + "\nend\n";
    EXPECT_THROW(Read(deep, nullptr, true), EParserError);
}

// When a root is passed in, the header's class must match it, and a read that fails part way must
// remove the children it had already created.
TEST(Streaming, FillsAGivenRootOfTheRightClass) {
    TRootForm form(nullptr);
    // Default options, with the form as the root to fill; the header's name becomes the form's
    // name.
    ReadComponentText("object Form1: TRootForm\n  Width = 7\nend\n", {}, &form);
    EXPECT_EQ(form.Width, 7);
    EXPECT_EQ(form.Name(), "Form1");
    TThing other(nullptr);
    EXPECT_THROW(ReadComponentText("object Form1: TRootForm\nend\n", {}, &other), EParserError);
    // A failed read leaves nothing behind in the given root.
    EXPECT_THROW(ReadComponentText("object Form1: TRootForm\n  object A: TThing\n  end\n  Bad = 1\nend\n", {}, &form),
                 EParserError);
    EXPECT_EQ(form.ComponentCount(), 0);
}

// Integers of the text are 64-bit: hex literals stand for their value, and one past
// Int64's range is an error, not a wrapped number.
TEST(Streaming, IntegerLiteralsStayWithin64Bits) {
    auto big = [](const std::string& literal) {
        auto root = Read("object F: TRootForm\n  object T: TThing\n    Big = " + literal + "\n  end\nend\n");
        return static_cast<TThing*>(root->FindComponent("T"))->Big;
    };
    // A $ prefix marks hex and a leading minus negates its value, so -$8000000000000000 is
    // INT64_MIN while $8000000000000000 on its own is too large.
    EXPECT_EQ(big("$7FFFFFFFFFFFFFFF"), INT64_MAX);
    EXPECT_EQ(big("-$8000000000000000"), INT64_MIN);
    EXPECT_EQ(big("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(big("-$10"), -16);
    // Each literal lies outside the signed 64-bit range and must fail with exactly the same
    // positioned message.
    for (const char* literal : {"$FFFFFFFFFFFFFFFF", "$8000000000000000", "-$8000000000000001", "$10000000000000000",
                                "9223372036854775808", "-9223372036854775809"}) {
        try {
            big(literal);
            ADD_FAILURE() << literal;
        } catch (const EParserError& e) {
            EXPECT_EQ(e.Message(), "test.def:3:11: Number out of range") << literal;
        }
    }
    // An Integer property still takes the 32-bit pattern $FFFFFFFF as -1.
    auto root = Read("object F: TRootForm\n  object T: TThing\n    Count = $FFFFFFFF\n  end\nend\n");
    EXPECT_EQ(static_cast<TThing*>(root->FindComponent("T"))->Count, -1);
    // What the writer puts for the extremes reads back.
    auto* t = static_cast<TThing*>(root->FindComponent("T"));
    // The writer's text for each extreme, and for -1, must read back to the same value.
    for (int64_t v : {INT64_MIN, INT64_MAX, int64_t{-1}}) {
        t->Big = v;
        auto again = Read(WriteComponentText(root.get()));
        EXPECT_EQ(static_cast<TThing*>(again->FindComponent("T"))->Big, v);
    }
}

// A control byte is a bad character with its place, and the message stays whole
// text (a NUL byte used to end it).
TEST(Streaming, ControlBytesAreBadCharacters) {
    struct Case { std::string text; std::string message; };
    const std::string head = "object F: TRootForm\n  object T: TThing\n";
    const Case cases[] = {
        {head + "    Count = 1" + std::string(1, '\0') + "\n  end\nend\n", "test.def:3:14: Invalid character '#0'"},
        {head + std::string(1, '\0') + "  end\nend\n", "test.def:3:1: Invalid character '#0'"},
        {head + "    Caption = 'a" + std::string(1, '\0') + "b'\n  end\nend\n", "test.def:3:17: Invalid character '#0'"},
        {head + "    Caption = 'a\x1B'\n  end\nend\n", "test.def:3:17: Invalid character '#27'"},
        {head + "    Count\x01 = 1\n  end\nend\n", "test.def:3:10: Invalid character '#1'"},
        {head + "    Count = \x7F\n  end\nend\n", "test.def:3:13: Invalid character '#127'"},
        {head + "    Count = \xE9\n  end\nend\n", "test.def:3:13: Invalid character '#233'"},
        {head + "    Count = 1\f\n  end\nend\n", "test.def:3:14: Invalid character '#12'"},
    };
    for (const auto& c : cases) {
        // Each case must fail identically in both modes, and Message() and what() must each hold
        // the full positioned text.
        for (bool generic : {false, true}) {
            try {
                Read(c.text, &Handlers(), generic);
                ADD_FAILURE() << "no error for: " << c.message;
            } catch (const EParserError& e) {
                EXPECT_EQ(e.Message(), c.message);
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
    // A tab inside quotes is taken as it is and written as #9.
    auto root = Read(head + "    Caption = 'a\tb'\n  end\nend\n");
    EXPECT_NE(WriteComponentText(root.get()).find("Caption = 'a'#9'b'"), std::string::npos);
}

TEST(Streaming, AFloatThatIsNoNumberIsNotWritten) {
    auto root = Read("object F: TRootForm\n  object T: TThing\n  end\nend\n");
    auto* t = static_cast<TThing*>(root->FindComponent("T"));
    // NaN and both infinities must make the writer throw EWriteError naming "is not finite" rather
    // than emit text.
    for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        t->Ratio = v;
        try {
            WriteComponentText(root.get());
            ADD_FAILURE() << v;
        } catch (const EWriteError& e) {
            EXPECT_NE(e.Message().find("is not finite"), std::string::npos) << e.Message();
        }
    }
}

namespace {
// A component that fails while it is made or loaded.
class TFragile : public TComponent {
    KV_CLASS(TFragile, TComponent)
public:
    // Throws while the reader creates a child of a component whose Tag is 1; this works only
    // because the parent's "Tag = 1" line is applied before its child object is made.
    explicit TFragile(TComponent* owner) : TComponent(owner) {
        if (owner && owner->Tag() == 1) throw EComponentError("no room");
    }
    int32_t Mode = 0;
    void Loaded() override {
        inherited::Loaded();
        // Mode 2 fails after all values have been read, when Loaded runs.
        if (Mode == 2) throw EComponentError("cannot start");
    }
};
}  // namespace
KV_REGISTER_CLASS(TFragile, TComponent) { b.Integer("Mode", &TFragile::Mode, &TFragile::Mode, 0); }

TEST(Streaming, AComponentThatFailsLeavesNothingBehind) {
    // Made: the error names the object's place.
    try {
        Read("object F: TRootForm\n  Tag = 1\n  object X: TFragile\n  end\nend\n");
        ADD_FAILURE();
    } catch (const EParserError& e) {
        EXPECT_EQ(e.Message(), "test.def:3:3: Error creating X: no room");
    }
    // Loaded: its own error passes through, and the root the reader made is freed
    // (the leak checker sees to that).
    try {
        // A failure in Loaded is not wrapped: it arrives as the original EComponentError.
        Read("object F: TRootForm\n  object X: TFragile\n    Mode = 2\n  end\nend\n");
        ADD_FAILURE();
    } catch (const EComponentError& e) {
        EXPECT_EQ(e.Message(), "cannot start");
    }
}

// Bounded mutation fuzzing. A mutant either reads, and then its canonical text is
// stable (read, write, read, write gives the same text twice), or it fails with a
// parser error that names a line and column inside the text.
TEST(Streaming, SurvivesMutatedInput) {
    // The fixed seed makes the 3000 mutants the same on every run, so a failing mutant can be
    // reproduced.
    std::mt19937 rng(12345);
    const std::string seed = kEveryKind;
    // Syntax characters, keyword letters, a tab and a control byte; sizeof minus one leaves out
    // the terminating NUL, which is instead inserted with a 1 in 50 chance.
    const char alphabet[] = "'#$(){}<>[]=:,+.-_ \n0123456789abcdefxyzEendobjectitem\t\x01";
    int read = 0, failed = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        std::string s = seed;
        // One to four edits, each a byte replaced, up to 8 bytes erased, a byte inserted, or the
        // text cut short; editing stops early if the text becomes empty.
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits && !s.empty(); ++e) {
            size_t pos = rng() % s.size();
            char c = rng() % 50 == 0 ? '\0' : alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 4) {
            case 0: s[pos] = c; break;
            case 1: s.erase(pos, 1 + rng() % 8); break;
            case 2: s.insert(pos, 1, c); break;
            case 3: s.resize(pos); break;
            }
        }
        // Newlines plus one, since an error may point to the line after the last newline, as the
        // "Missing 'end'" case does at 4:1.
        const int lines = 1 + static_cast<int>(std::count(s.begin(), s.end(), '\n'));
        for (bool generic : {false, true}) {
            std::unique_ptr<TComponent> root;
            try {
                root = Read(s, &Handlers(), generic);
            } catch (const EParserError& e) {
                std::string where = "test.def:" + std::to_string(e.Line) + ":" + std::to_string(e.Col) + ": ";
                // rfind at position 0 is a prefix test: the message must begin with the position
                // built from e.Line and e.Col, carry text after it, and contain no NUL.
                ASSERT_EQ(e.Message().rfind(where, 0), 0u) << e.Message();
                ASSERT_GE(e.Line, 1);
                ASSERT_LE(e.Line, lines) << e.Message();
                ASSERT_GE(e.Col, 1);
                ASSERT_GT(e.Message().size(), where.size());
                ASSERT_EQ(e.Message().find('\0'), std::string::npos);
                ++failed;
                continue;
            }
            // Outside the try: the canonical text must read back without any error.
            std::string first = WriteComponentText(root.get());
            // Reading the first canonical text is outside any try, so an error there fails the
            // test instead of counting as a parser failure.
            std::string second = WriteComponentText(Read(first, &Handlers(), generic).get());
            ASSERT_EQ(first, second) << "unstable text for mutant:\n" << s;
            ++read;
        }
    }
    // Both outcomes occur, so neither check is idle.
    EXPECT_GT(read, 100);
    EXPECT_GT(failed, 100);
}

namespace {
// An event declared by a base class and published by its descendant.
class TEventBase : public TComponent {
    KV_CLASS(TEventBase, TComponent)
public:
    using TComponent::TComponent;
    TNotifyEvent OnFire;
};
class TEventChild : public TEventBase {
    KV_CLASS(TEventChild, TEventBase)
public:
    using TEventBase::TEventBase;
};
}  // namespace
KV_REGISTER_CLASS(TEventBase, TComponent) {}
// OnFire is declared by TEventBase but published only in the child's registration, through a
// pointer to the inherited member.
KV_REGISTER_CLASS(TEventChild, TEventBase) { b.Event("OnFire", &TEventChild::OnFire); }

// Reading binds OnFire to the local handler, calling it runs that handler exactly once, and
// writing puts the handler's name back.
TEST(Streaming, DescendantsPublishEventsOfTheirBase) {
    TComponent handlers(nullptr);
    int fired = 0;
    handlers.RegisterHandler<TObject*>("Fire", [&](TObject*) { ++fired; });
    TReadOptions opt;
    opt.HandlerSource = &handlers;
    std::unique_ptr<TComponent> root(ReadComponentText("object E: TEventChild\n  OnFire = Fire\nend\n", opt));
    static_cast<TEventChild*>(root.get())->OnFire(root.get());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(WriteComponentText(root.get()), "object E: TEventChild\n  OnFire = Fire\nend\n");
}

namespace {
// Notes whether it was in design mode when it was loaded.
class TDesignProbe : public TComponent {
    KV_CLASS(TDesignProbe, TComponent)
public:
    using TComponent::TComponent;
    bool LoadedDesigning = false;
    void Loaded() override {
        inherited::Loaded();
        // Records whether design state was already set when loading finished.
        LoadedDesigning = InState(csDesigning);
    }
};
}  // namespace
KV_REGISTER_CLASS(TDesignProbe, TComponent) {}

// Both the root and its child must see the Designing option by the time Loaded runs, and neither
// may see it when the option is off.
TEST(Streaming, ToolsReadDefinitionsInDesignMode) {
    const std::string text = "object Root: TDesignProbe\n  object Child: TDesignProbe\n  end\nend\n";
    for (bool designing : {false, true}) {
        TReadOptions opt;
        opt.Designing = designing;
        std::unique_ptr<TComponent> root(ReadComponentText(text, opt));
        EXPECT_EQ(static_cast<TDesignProbe*>(root.get())->LoadedDesigning, designing);
        EXPECT_EQ(static_cast<TDesignProbe*>(root->FindComponent("Child"))->LoadedDesigning, designing);
    }
}

// Values with members, items or collection entries are copied whole: a copy changed
// leaves the original as parsed, and equality looks at the members.
TEST(Streaming, ValueCopiesAreIndependent) {
    const std::string text =
        "object Form1: TSetupForm\n"
        "  Things = [a, b]\n"
        "  Lines = (\n"
        "    'one'\n"
        "    'two')\n"
        "  Entries = <\n"
        "    item\n"
        "      Size = 1\n"
        "    end>\n"
        "  Plain = 'text'\n"
        "end\n";
    // ParseObjectText builds the plain value tree without creating components, so the unknown
    // TSetupForm is accepted; Props keep text order: Things, Lines, Entries, Plain.
    const TObjectText parsed = ParseObjectText(text, "t");
    TObjectText copy = parsed;
    for (size_t i = 0; i < parsed.Props.size(); ++i) EXPECT_TRUE(copy.Props[i].Value == parsed.Props[i].Value) << i;
    // Each change reaches a different nested container of the copy, the set names, the string list
    // and an item's member, so the three checks below each test one kind of deep copy.
    copy.Props[0].Value.Names().push_back("c");
    copy.Props[1].Value.List()[1].Str = "three";
    copy.Props[2].Value.Items()[0].Props[0].Value.Int = 2;
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(copy.Props[i].Value == parsed.Props[i].Value) << i;
    // The parsed tree still formats to the original text after the copy was changed.
    EXPECT_EQ(FormatObjectText(parsed), text);
    const TValue& plain = parsed.Props[3].Value;  // a scalar has none of them
    EXPECT_TRUE(plain.Names().empty() && plain.List().empty() && plain.Items().empty());
    // The moved value holds the copy's names, including the appended "c".
    TValue moved = std::move(copy.Props[0].Value);
    EXPECT_EQ(moved.Names(), (std::vector<std::string>{"a", "b", "c"}));
}
