// The script backend: no windows. Each question a person would answer (a message box,
// a modal form) takes the next answer of a script, or the default answer when the
// script has none left; what a person would see is written to a transcript.
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <vector>
#include <string>

#include "forms/Forms.h"

namespace kv {

class TScriptBackend : public TFormsBackend {
public:
    TScriptBackend() = default;
    // Transcript lines also go to Out (host text), flushed line by line.
    explicit TScriptBackend(std::FILE* out) : FOut(out) {}
    ~TScriptBackend() override;

    // Answers, one a line; blank lines and lines starting with "#" are skipped. A line
    // "wait FILE" makes the next answer wait until the host file FILE appears.
    void SetScript(const std::string& text);
    void AddAnswer(const std::string& answer) { FAnswers.push_back(answer); }
    // Quiet: nobody answers. Forms that go on by their default answer (a wizard) get
    // it; any other question (a modal prompt, a message box offering a choice, an input
    // box) raises EUnattended naming it, so that the run fails rather than waits.
    void SetQuiet(bool value) { FQuiet = value; }
    bool Quiet() const { return FQuiet; }
    // Reads the script from a host file; EScriptError when it cannot be read.
    void LoadScript(const std::string& hostPath);
    // Writes the transcript to a host file as well (created anew).
    void OpenTranscript(const std::string& hostPath);
    const std::string& Transcript() const { return FTranscript; }
    // Line is in the bytes of Charset (the machine's code page by default); the host
    // file gets it as UTF-8.
    void Write(const std::string& line, TFontCharset charset = DEFAULT_CHARSET);

    void RunLoop(TApplication& app) override;
    void RunModal(TApplication& app, TCustomForm& form) override;
    int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
    // Answers "type X" (X is the value), "OK" (the value as it stands) or "Cancel".
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;
    void FormChanged(TCustomForm& form, TFormChange change) override;
    void FormDestroyed(TCustomForm& form) override { FViews.erase(&form); }
    void ProgramEnded(int exitCode) override { Write("[exit] " + std::to_string(exitCode)); }

private:
    bool NextAnswer(std::string& answer);
    // Writes the form's contents when they differ from what was last written of it.
    void WriteView(const TCustomForm& form, bool withTitle);
    std::map<const TCustomForm*, std::vector<std::string>> FViews;
    std::deque<std::string> FAnswers;
    std::string FTranscript;
    std::FILE* FOut = nullptr;
    bool FOwnsOut = false;
    bool FQuiet = false;
};

// A question came up that only a person can answer while the program runs quietly.
KV_EXCEPTION(EUnattended, Exception);

// Sets up the application's backend for a program: the script backend, with the
// script named by KELVANE_SCRIPT and the transcript written to the file named by
// KELVANE_TRANSCRIPT or else to standard output.
void UseScriptBackendFromEnvironment();
// The quiet backend of an unattended run: no script, nothing on standard output; the
// transcript goes to the file KELVANE_TRANSCRIPT names, if any.
void UseQuietBackendFromEnvironment();

}  // namespace kv
