// Answer files: the choices a person made on the wizard's pages (language, install
// type, the groups and their folders, the program folder, the reboot), written as
// text by -w<file> and taken again by -a<file>, so that a person's install can be
// repeated on other machines, quietly or with the pages opening on those choices.
//
// The format: one "key = value" a line; blank lines and lines starting with "#" are
// skipped. Keys: "product" (the product name and version the file was recorded for),
// "language" (a language name, "English", "German", ...), "install type" (Full,
// Typical, Compact, Always, Custom), "group NAME" (for each file group by component
// name: "yes" or "no", the name of its destination folder specifier or "none", and its
// folder, separated by ", "), "program folder" (the main link group's folder below the
// Programs menu) and "reboot" (yes or no: what the person chose; when the answers are
// taken, the reboot page asks again, and a quiet run reboots only with -qr).
#pragma once

#include <string>
#include <vector>

#include "objects/TInstallContainer.h"

namespace kv {

class TCustomInstall;

KV_EXCEPTION(EAnswerFile, Exception);

struct TAnswerLine {
    int Line = 0;  // 1-based, in the file
    std::string Key, Value;
};

class TAnswerFile {
public:
    std::vector<TAnswerLine> Lines;

    // Parses the text; a malformed line raises EAnswerFile naming it. FileName goes into
    // the messages.
    static TAnswerFile Parse(const std::string& text, const std::string& fileName);
    // Reads the machine's file WinPath.
    static TAnswerFile Load(const std::string& winPath);
    // What the install objects of Driver hold now; the reboot line only when asked.
    static TAnswerFile Collect(TCustomInstall& driver, bool withReboot);
    // Written under a temporary name, then renamed over WinPath.
    void Save(const std::string& winPath) const;
    // Checks every line against Driver's definition, then sets the install objects;
    // an unknown key, group or value raises EAnswerFile naming the line, before
    // anything is changed.
    void Apply(TCustomInstall& driver) const;

private:
    std::string FFileName = "answers";
};

// Created by the program when -w or -a is given: takes the answers before the pages
// and records them after each sequence of pages.
class TAnswerKeeper : public TInstallObject {
    KV_CLASS(TAnswerKeeper, TInstallObject)
public:
    explicit TAnswerKeeper(TComponent* owner);
    std::string RecordTo;    // -w: the machine path to write, empty for none
    std::string AnswersFrom;  // -a: the machine path to read, empty for none
    int32_t RegisteredType() const override { return rtDialog; }
    void ReceiveMessage(TObject* sender, int32_t code, TObject* po) override;
};

// The setup program's answers for this run, when its switches ask for any: a keeper
// placed after every dialog manager of the driver. Nothing without -w or -a.
void KeepAnswers(TCustomInstall& driver);

}  // namespace kv
