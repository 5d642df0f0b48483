/*
 * Turns the wizard's choices into "key = value" lines and back. Parse and Load build a TAnswerFile
 * from text, Collect reads the driver's current product, language, install type, groups, program
 * folder and reboot choice into lines, and Save writes them out. Apply checks every line against
 * the driver and queues the changes, running them only once all lines have passed. TAnswerKeeper
 * ties these to the driver's messages: it applies the -a file at run start and writes the -w file
 * on ncShowBeforeInstall and ncReboot. KeepAnswers creates the keeper from the command-line
 * switches.
 */
#include "dialogs/AnswerFile.h"

#include <set>

#include "dialogs/TSelectLanguageForm.h"
#include "install/TInstall.h"
#include "localisation/cmp_TTranslator.h"
#include "objects/TFileContainer.h"
#include "platform/BatchFiles.h"
#include "shell/TShellLinkGroup.h"

namespace kv {

namespace {

const char* const kTypeNames[] = {"Full", "Typical", "Compact", "Always", "Custom"};  // by TInstallType

// The product line's value is the name and version joined by one space; Apply compares it exactly,
// case included, so a file recorded for another version is refused.
std::string ProductOf(TCustomInstall& driver) {
    return driver.Information()->ProductName + " " + driver.Information()->Version;
}

// The file groups below Container, Container first, depth first.
void CollectGroups(TFileContainer* container, std::vector<TFileContainer*>& out) {
    out.push_back(container);
    for (int i = 0; i < container->FileContainerCount(); ++i) CollectGroups(container->FileContainers(i), out);
}

// Splits at the first two commas only and trims each piece. For "yes, AppDir, C:\App, Tools" the
// fields are "yes", "AppDir" and "C:\App, Tools". A value with fewer than two commas gives fewer
// than three fields, which Apply rejects.
std::vector<std::string> SplitFields(const std::string& value) {
    // The folder is the last field and may hold commas itself.
    std::vector<std::string> fields;
    size_t start = 0;
    for (int n = 0; n < 2; ++n) {
        const size_t comma = value.find(',', start);
        if (comma == std::string::npos) break;
        fields.push_back(Trim(value.substr(start, comma - start)));
        start = comma + 1;
    }
    fields.push_back(Trim(value.substr(start)));
    return fields;
}

// Accepts yes or no in any case and returns true. On anything else it returns false and leaves
// Value as it was.
bool YesNo(const std::string& text, bool& value) {
    if (SameText(text, "yes")) value = true;
    else if (SameText(text, "no")) value = false;
    else return false;
    return true;
}

}  // namespace

// ---- text ---------------------------------------------------------------------------------------

TAnswerFile TAnswerFile::Parse(const std::string& text, const std::string& fileName) {
    TAnswerFile file;
    file.FFileName = fileName;
    TStringList lines;
    lines.SetText(text);
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string line = Trim(lines[i]);
        // Blank and # lines are skipped but still counted, so each kept line number is that line's
        // own number in the file.
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // Splits at the first '=', so a value may hold more '=' signs. A value may be empty, but a
        // key may not.
        if (eq == std::string::npos || Trim(line.substr(0, eq)).empty())
            throw EAnswerFile(Format("%s, line %d: \"key = value\" expected, found \"%s\"", {fileName, i + 1, line}));
        file.Lines.push_back({i + 1, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
    }
    return file;
}

TAnswerFile TAnswerFile::Load(const std::string& winPath) {
    TStringList lines;
    try {
        lines.LoadFromFile(winPath);
    } catch (const Exception& e) {
        // Any read failure is turned into EAnswerFile, so callers catch one type; through Parse,
        // the path also names the file in later line messages.
        throw EAnswerFile(Format("The answer file %s cannot be read: %s", {winPath, e.Message()}));
    }
    return Parse(lines.Text(), winPath);
}

void TAnswerFile::Save(const std::string& winPath) const {
    std::vector<std::string> lines{"# Kelvane Setup answers"};
    for (const TAnswerLine& l : Lines) lines.push_back(l.Key + " = " + l.Value);
    WriteBatchFile(winPath, lines);
}

// ---- the install objects -----------------------------------------------------------------------------

TAnswerFile TAnswerFile::Collect(TCustomInstall& driver, bool withReboot) {
    // Collected lines get line number 0, as they come from no file. The order written is product,
    // language, install type, groups, program folder, reboot; Apply accepts any order.
    TAnswerFile file;
    file.Lines.push_back({0, "product", ProductOf(driver)});
    // The language line is left out when there is no translator or it has no target language.
    if (TTranslator* tr = ProcessTranslator())
        if (TLanguage* target = tr->TargetLanguage())
            file.Lines.push_back({0, "language", LangIdToString(target->LanguageIdent())});
    // Indexes by the enum value, so kTypeNames must list the names in TInstallType's order.
    file.Lines.push_back({0, "install type", kTypeNames[driver.CurrentInstallType]});
    std::vector<TFileContainer*> groups;
    CollectGroups(&driver, groups);
    // The driver itself is the first group and gets a line of its own. Each value reads "yes,
    // SPEC, DIR", with "none" for a group without a path specifier, which is the shape SplitFields
    // takes apart.
    for (TFileContainer* g : groups) {
        TCustomPathSpecifier* pathSpec = g->DestDirType();
        const std::string folderSpecifier = pathSpec ? pathSpec->Name() : "none";
        file.Lines.push_back(
            {0, "group " + g->Name(), std::string(g->Include ? "yes" : "no") + ", " + folderSpecifier + ", " + g->DestDir()});
    }
    if (TMainLinkGroup* links = MainLinkGroup()) file.Lines.push_back({0, "program folder", links->DestDir()});
    if (withReboot) file.Lines.push_back({0, "reboot", driver.Reboot ? "yes" : "no"});
    return file;
}

void TAnswerFile::Apply(TCustomInstall& driver) const {
    // Changes are queued as closures while the lines are checked and only run at the end. A
    // failing line therefore throws before any install object is touched.
    std::vector<std::function<void()>> changes;
    auto fail = [&](const TAnswerLine& l, const std::string& why) {
        throw EAnswerFile(Format("%s, line %d: %s", {FFileName, l.Line, why}));
    };
    std::vector<TFileContainer*> groups;
    CollectGroups(&driver, groups);
    std::set<std::string> seen;  // keys in upper case
    for (const TAnswerLine& l : Lines) {
        // Duplicates are found case-insensitively, so "Reboot" after "reboot" fails as a second
        // answer.
        if (!seen.insert(UpperCase(l.Key)).second) fail(l, "\"" + l.Key + "\" is answered twice");
        if (SameText(l.Key, "product")) {
            if (l.Value != ProductOf(driver))
                fail(l, "the answers are for " + l.Value + ", this setup installs " + ProductOf(driver));
        } else if (SameText(l.Key, "language")) {
            TTranslator* tr = ProcessTranslator();
            TLanguage* language = nullptr;
            for (int i = 0; tr && i < tr->LanguageCount(); ++i)
                if (SameText(LangIdToString(tr->Languages(i)->LanguageIdent()), l.Value)) language = tr->Languages(i);
            // A name that no language of the translator matches is refused. So is a matched
            // language whose string list holds one entry or none.
            if (!language || language->Strings()->Count() <= 1)
                fail(l, "this setup offers no language \"" + l.Value + "\"");
            const TKvlnLanguage ident = language->LanguageIdent();
            changes.push_back([ident] { SwitchSetupLanguage(ident); });
        } else if (SameText(l.Key, "install type")) {
            int type = -1;
            // The value is matched in any case against kTypeNames, and its index becomes the
            // TInstallType.
            for (int t = 0; t < 5; ++t)
                if (SameText(kTypeNames[t], l.Value)) type = t;
            if (type < 0) fail(l, "\"" + l.Value + "\" is no install type: Full, Typical, Compact, Always or Custom");
            const auto t = static_cast<TInstallType>(type);
            // Always is taken even when the driver's InstallTypes set lacks it; every other type
            // must be offered.
            if (t != itAlways && !InSet(driver.InstallTypes(), t)) fail(l, "this setup does not offer " + l.Value);
            changes.push_back([&driver, t] { driver.SetCurrentInstallType(t); });
        } else if (l.Key.size() > 6 && SameText(l.Key.substr(0, 6), "group ")) {
            const std::string name = Trim(l.Key.substr(6));
            TFileContainer* group = nullptr;
            for (TFileContainer* g : groups)
                if (SameText(g->Name(), name)) group = g;
            if (!group) fail(l, "this setup has no group " + name);
            const std::vector<std::string> fields = SplitFields(l.Value);
            bool include = false;
            if (fields.size() != 3 || !YesNo(fields[0], include))
                fail(l, "a group is answered as \"yes or no, folder specifier, folder\"");
            TCustomPathSpecifier* pathSpec = nullptr;
            if (!SameText(fields[1], "none")) {
                // The specifier is looked up by component name among the driver owner's
                // components; a component that is not a TCustomPathSpecifier counts as missing.
                pathSpec = dynamic_cast<TCustomPathSpecifier*>(driver.Owner()->FindComponent(fields[1]));
                if (!pathSpec) fail(l, "this setup has no folder specifier " + fields[1]);
            }
            // Permissions are checked only for real changes, so a line that repeats a locked
            // group's current include state, specifier and folder passes.
            if (include != group->Include && !group->AllowChoice) fail(l, "the group " + name + " cannot be chosen");
            if ((fields[2] != group->DestDir() || pathSpec != group->DestDirType()) && !group->AllowChangeDir)
                fail(l, "the folder of the group " + name + " cannot be changed");
            const std::string dir = fields[2];
            changes.push_back([group, include, pathSpec, dir] {
                group->Include = include;
                group->SetDestDirType(pathSpec);
                group->SetDestDir(dir);
            });
        } else if (SameText(l.Key, "program folder")) {
            TMainLinkGroup* links = MainLinkGroup();
            if (!links) fail(l, "this setup makes no program folder");
            const std::string dir = l.Value;
            changes.push_back([links, dir] { links->SetDestDir(dir); });
        } else if (SameText(l.Key, "reboot")) {
            // The reboot answer is only validated; no change is queued for it.
            bool reboot = false;
            if (!YesNo(l.Value, reboot)) fail(l, "reboot is answered yes or no");
        } else {
            fail(l, "\"" + l.Key + "\" is no question of this setup");
        }
    }
    // Every line has passed, so the changes now run in the file's order.
    for (auto& change : changes) change();
}

// ---- the keeper -------------------------------------------------------------------------------------

KV_REGISTER_CLASS(TAnswerKeeper, TInstallObject) {}

TAnswerKeeper::TAnswerKeeper(TComponent* owner) : TInstallObject(owner) {}

void TAnswerKeeper::ReceiveMessage(TObject* sender, int32_t code, TObject* po) {
    inherited::ReceiveMessage(sender, code, po);
    auto* driver = dynamic_cast<TCustomInstall*>(Container());
    // Only messages sent by the driver that contains the keeper are handled. A keeper whose
    // container is not a TCustomInstall does nothing.
    if (!driver || sender != driver) return;
    // Answers are applied at run start. An unreadable or invalid file throws EAnswerFile out of
    // this handler, and nothing is changed.
    if (code == ncRunStart986 && !AnswersFrom.empty()) {
        const TAnswerFile answers = TAnswerFile::Load(AnswersFrom);
        answers.Apply(*driver);
    }
    // Placed after the dialog managers, the keeper hears a code once its pages are done.
    if (code == ncShowBeforeInstall && !RecordTo.empty()) TAnswerFile::Collect(*driver, false).Save(RecordTo);
    // At ncReboot the file is written again, now with the reboot line, replacing the one written
    // on ncShowBeforeInstall.
    if (code == ncReboot && !RecordTo.empty()) TAnswerFile::Collect(*driver, true).Save(RecordTo);
}

void KeepAnswers(TCustomInstall& driver) {
    // Both switches may be given at once, so one run can take answers from one file and record to
    // another.
    const bool record = driver.HasSwitch(swRecordAnswers), replay = driver.HasSwitch(swAnswers);
    if (!record && !replay) return;
    // A given switch with an empty or blank value is refused before any keeper is made.
    if ((record && Trim(driver.SwitchValue(swRecordAnswers)).empty()) ||
        (replay && Trim(driver.SwitchValue(swAnswers)).empty()))
        throw EAnswerFile("-w and -a name their file: -wC:\\answers.txt");
    // The keeper is owned by the driver's owner and gets the driver as its container, the only
    // sender ReceiveMessage accepts.
    auto* keeper = Create<TAnswerKeeper>(driver.Owner());
    keeper->RecordTo = record ? driver.SwitchValue(swRecordAnswers) : "";
    keeper->AnswersFrom = replay ? driver.SwitchValue(swAnswers) : "";
    keeper->SetContainer(&driver);
}

}  // namespace kv
