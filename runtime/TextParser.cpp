// Parses the text form into object records: objects, properties and values, no
// classes involved.
#include "runtime/Streaming.h"
#include "runtime/TextLexer.h"

namespace kv {

// ---- values ----------------------------------------------------------------------------

struct TValue::TParts {
    std::vector<std::string> Names;
    std::vector<TValue> List;
    std::vector<TItemText> Items;
};

TValue::TValue() = default;
TValue::TValue(const TValue& o)
    : Kind(o.Kind), Line(o.Line), Col(o.Col), Int(o.Int), Float(o.Float), Str(o.Str),
      FParts(o.FParts ? std::make_unique<TParts>(*o.FParts) : nullptr) {}
TValue::TValue(TValue&& o) noexcept = default;
TValue& TValue::operator=(const TValue& o) {
    if (this != &o) *this = TValue(o);
    return *this;
}
TValue& TValue::operator=(TValue&& o) noexcept = default;
TValue::~TValue() = default;

TValue::TParts& TValue::Parts() {
    if (!FParts) FParts = std::make_unique<TParts>();
    return *FParts;
}

const TValue::TParts& TValue::NoParts() {
    static const TParts none;
    return none;
}

std::vector<std::string>& TValue::Names() { return Parts().Names; }
const std::vector<std::string>& TValue::Names() const { return (FParts ? *FParts : NoParts()).Names; }
std::vector<TValue>& TValue::List() { return Parts().List; }
const std::vector<TValue>& TValue::List() const { return (FParts ? *FParts : NoParts()).List; }
std::vector<TItemText>& TValue::Items() { return Parts().Items; }
const std::vector<TItemText>& TValue::Items() const { return (FParts ? *FParts : NoParts()).Items; }

TValue TValue::Integer(int64_t v) {
    TValue r;
    r.Kind = vaInt;
    r.Int = v;
    return r;
}

TValue TValue::String(std::string s) {
    TValue r;
    r.Kind = vaString;
    r.Str = std::move(s);
    return r;
}

TValue TValue::Ident(std::string s) {
    TValue r;
    r.Kind = vaIdent;
    r.Str = std::move(s);
    return r;
}

TValue TValue::Bool(bool b) {
    TValue r;
    r.Kind = b ? vaTrue : vaFalse;
    return r;
}

// Two property lists match only when they have the same length and, pair by pair in order, the
// names agree exactly (case included) and the values compare equal; Line and Col play no part.
static bool SamePropLists(const std::vector<TPropText>& a, const std::vector<TPropText>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Name != b[i].Name || !(a[i].Value == b[i].Value)) return false;
    return true;
}

// Equality ignores Line and Col. Identifiers compare without case, strings and binary data byte
// for byte, and sets by their names in order. Once the kinds agree, the default branch returns
// true, which covers True, False and nil.
bool TValue::operator==(const TValue& o) const {
    if (Kind != o.Kind) return false;
    switch (Kind) {
    case vaInt: return Int == o.Int;
    case vaFloat: return Float == o.Float;
    case vaString:
    case vaBinary: return Str == o.Str;
    case vaIdent: return SameText(Str, o.Str);
    case vaSet: return Names() == o.Names();
    case vaList: return List() == o.List();
    case vaCollection:
        if (Items().size() != o.Items().size()) return false;
        for (size_t i = 0; i < Items().size(); ++i)
            if (!SamePropLists(Items()[i].Props, o.Items()[i].Props)) return false;
        return true;
    default: return true;
    }
}

EParserError::EParserError(const std::string& file, int line, int col, const std::string& msg)
    : Exception(file + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + msg), Line(line), Col(col) {}

// ---- parser -----------------------------------------------------------------------------

namespace {

// Bounds the recursion of nested objects and values, so that hostile text cannot
// exhaust the stack.
const int kMaxDepth = 200;

class TParser {
public:
    TParser(const std::string& text, const std::string& file) : FLex(text, file) {}

    // Anything but the end of the text after the root object's 'end' is an error.
    TObjectText ParseRoot() {
        TObjectText root = ParseObject(0);
        if (Tok().Type != TToken::tEOF) FLex.Fail(Tok(), "Unexpected text after the end of the root object");
        return root;
    }

private:
    const TToken& Tok() const { return FLex.Token(); }
    void Next() { FLex.Next(); }
    // Keywords compare without case, so OBJECT or End are taken as well; symbols must match
    // exactly.
    bool IsKeyword(const char* w) const { return Tok().Type == TToken::tIdent && SameText(Tok().Text, w); }
    bool IsSymbol(const char* s) const { return Tok().Type == TToken::tSymbol && Tok().Text == s; }
    bool AtObject() const { return IsKeyword("object") || IsKeyword("inherited") || IsKeyword("inline"); }

    void Expect(const char* sym) {
        if (!IsSymbol(sym)) FLex.Fail(Tok(), std::string("'") + sym + "' expected but " + TTextLexer::Describe(Tok()) + " found");
        Next();
    }

    std::string ExpectIdent(const char* what) {
        if (Tok().Type != TToken::tIdent)
            FLex.Fail(Tok(), std::string(what) + " expected but " + TTextLexer::Describe(Tok()) + " found");
        std::string s = Tok().Text;
        Next();
        return s;
    }

    TObjectText ParseObject(int depth);
    void ParseObjectHeader(TObjectText& obj);
    TPropText ParseProperty(int depth);
    TValue ParseValue(int depth);
    void ParseScalar(TValue& v);
    void ParseSet(TValue& v);
    void ParseList(TValue& v, int depth);
    void ParseCollection(TValue& v, int depth);

    TTextLexer FLex;
};

// Depth counts the objects and values around this point: a child object adds one and a property's
// value one more, so one kMaxDepth bounds both kinds of nesting together.
TObjectText TParser::ParseObject(int depth) {
    if (depth > kMaxDepth) FLex.Fail(Tok(), "Objects nested too deeply");
    TObjectText obj;
    obj.Line = Tok().Line;
    obj.Col = Tok().Col;
    ParseObjectHeader(obj);
    for (;;) {
        // The message names the object by its name, or by its class when it has none, and gives
        // the line where its header began.
        if (Tok().Type == TToken::tEOF)
            FLex.Fail(Tok(), "Missing 'end' of object " + (obj.Name.empty() ? obj.ClassName : obj.Name) +
                                 " begun at line " + std::to_string(obj.Line));
        if (IsKeyword("end")) {
            Next();
            // A definition of many thousand objects stays whole until it is read: no
            // spare room behind each object's lists.
            obj.Props.shrink_to_fit();
            obj.Children.shrink_to_fit();
            return obj;
        }
        // Children and properties may come in any order; a token that opens an object starts a
        // child, and anything else must begin a property.
        if (AtObject()) obj.Children.push_back(ParseObject(depth + 1));
        else obj.Props.push_back(ParseProperty(depth));
    }
}

// object Name: TClass, or object TClass; an optional [n] after it (the creation
// index of inherited forms) is read and not used.
void TParser::ParseObjectHeader(TObjectText& obj) {
    if (!AtObject()) FLex.Fail(Tok(), "'object' expected but " + TTextLexer::Describe(Tok()) + " found");
    Next();
    std::string first = ExpectIdent("Identifier");
    // A colon after the first identifier makes it the object's name; without one it is the class,
    // and Name stays empty.
    if (IsSymbol(":")) {
        Next();
        obj.Name = first;
        obj.ClassName = ExpectIdent("Class name");
    } else {
        obj.ClassName = first;
    }
    // Only an integer token is accepted inside the brackets, and its value is dropped.
    if (IsSymbol("[")) {
        Next();
        if (Tok().Type != TToken::tInt) FLex.Fail(Tok(), "Number expected");
        Next();
        Expect("]");
    }
}

TPropText TParser::ParseProperty(int depth) {
    TPropText p;
    p.Line = Tok().Line;
    p.Col = Tok().Col;
    p.Name = ExpectIdent("Property name");
    Expect("=");
    p.Value = ParseValue(depth + 1);
    return p;
}

TValue TParser::ParseValue(int depth) {
    if (depth > kMaxDepth) FLex.Fail(Tok(), "Values nested too deeply");
    TValue v;
    v.Line = Tok().Line;
    v.Col = Tok().Col;
    // Checked before the dispatch because an EOF token is no symbol: it would otherwise reach
    // ParseScalar and come back as an identifier with empty text.
    if (Tok().Type == TToken::tEOF) FLex.Fail(Tok(), "Value expected but end of file found");
    if (Tok().Type != TToken::tSymbol) ParseScalar(v);
    else if (IsSymbol("[")) ParseSet(v);
    else if (IsSymbol("(")) ParseList(v, depth);
    else if (IsSymbol("<")) ParseCollection(v, depth);
    else if (IsSymbol("{")) {
        // The lexer reads the hex bytes straight from the text after the '{' token up to '}', and
        // it has already moved to the following token when it returns.
        v.Kind = TValue::vaBinary;
        v.Str = FLex.ReadBinary(v.Line, v.Col);
    } else {
        FLex.Fail(Tok(), "Value expected but " + TTextLexer::Describe(Tok()) + " found");
    }
    return v;
}

// Numbers, strings (parts joined with +) and identifiers, True, False and nil among them.
void TParser::ParseScalar(TValue& v) {
    // The reference is to the lexer's current token, so it changes with every Next. The string
    // branch therefore reads through Tok() after advancing, and it returns early because it has
    // already moved past its last part.
    const TToken& t = Tok();
    switch (t.Type) {
    case TToken::tInt:
        v.Kind = TValue::vaInt;
        v.Int = t.Int;
        break;
    case TToken::tFloat:
        v.Kind = TValue::vaFloat;
        v.Float = t.Float;
        break;
    case TToken::tString:
        v.Kind = TValue::vaString;
        v.Str = t.Text;
        Next();
        // String parts joined by + are concatenated, e.g. 'ab' + #65 gives "abA". Each + must be
        // followed by a string token.
        while (IsSymbol("+")) {
            Next();
            if (Tok().Type != TToken::tString)
                FLex.Fail(Tok(), "String expected but " + TTextLexer::Describe(Tok()) + " found");
            v.Str += Tok().Text;
            Next();
        }
        return;
    default:
        // True, False and nil are recognised in any case; any other identifier, dotted names
        // included, is kept as vaIdent with its text.
        if (SameText(t.Text, "True")) v.Kind = TValue::vaTrue;
        else if (SameText(t.Text, "False")) v.Kind = TValue::vaFalse;
        else if (SameText(t.Text, "nil")) v.Kind = TValue::vaNil;
        else {
            v.Kind = TValue::vaIdent;
            v.Str = t.Text;
        }
        break;
    }
    Next();
}

void TParser::ParseSet(TValue& v) {
    v.Kind = TValue::vaSet;
    Next();
    // An empty set [] has no elements. Otherwise elements are separated by commas, and a trailing
    // comma fails because ExpectIdent then meets ']'.
    if (!IsSymbol("]")) {
        for (;;) {
            v.Names().push_back(ExpectIdent("Set element"));
            if (IsSymbol("]")) break;
            Expect(",");
        }
    }
    // Moves past the closing ']'.
    Next();
}

void TParser::ParseList(TValue& v, int depth) {
    v.Kind = TValue::vaList;
    Next();
    // List elements have no separators; values follow one another until ')'. A missing ')' is
    // reported at the position of the list's opening '('.
    while (!IsSymbol(")")) {
        if (Tok().Type == TToken::tEOF) FLex.Fail(v.Line, v.Col, "Unterminated list");
        v.List().push_back(ParseValue(depth + 1));
    }
    Next();
}

void TParser::ParseCollection(TValue& v, int depth) {
    v.Kind = TValue::vaCollection;
    Next();
    // Each item is the keyword 'item' followed by properties up to 'end'. Items follow one another
    // without separators until '>'.
    while (!IsSymbol(">")) {
        if (Tok().Type == TToken::tEOF) FLex.Fail(v.Line, v.Col, "Unterminated collection");
        TItemText item;
        item.Line = Tok().Line;
        item.Col = Tok().Col;
        if (!IsKeyword("item")) FLex.Fail(Tok(), "'item' expected but " + TTextLexer::Describe(Tok()) + " found");
        Next();
        while (!IsKeyword("end")) {
            // An unclosed item is reported where its 'item' keyword began, not at the end of the
            // text.
            if (Tok().Type == TToken::tEOF) FLex.Fail(item.Line, item.Col, "Missing 'end' of collection item");
            item.Props.push_back(ParseProperty(depth + 1));
        }
        Next();
        v.Items().push_back(std::move(item));
    }
    Next();
}

}  // namespace

// The first error throws EParserError with the file name and position, and no partial tree is
// returned.
TObjectText ParseObjectText(const std::string& text, const std::string& fileName) {
    return TParser(text, fileName).ParseRoot();
}

}  // namespace kv
