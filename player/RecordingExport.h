#pragma once
// Taking recordings out of the player: export as GSM 6.10 WAV, copies in the recording
// format, and e-mail through the user's mail program (as WAV, or the recordings
// themselves). The Playback page calls the four commands with its selected entries in list
// order; everything that needs the user goes through ExportPrompts, which the page
// implements with its dialogs and tests fake.
//
// No command silently replaces an existing file: the save dialog asks on its own, and a
// batch into a folder asks for every name that is already taken (also by a recording
// written earlier in the same batch). E-mail goes through a private folder (mode 0700)
// that lives until this object goes, so the mail program can still read its attachments
// after handing them on; a failed hand-off removes it at once.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MailHandOff.h"
#include "player/ZyRCache.h"

class ExportPrompts
{
public:
    enum class Icon { kError, kWarning };
    enum class BatchAnswer { kAbort, kRetry, kIgnore };

    virtual ~ExportPrompts() = default;
    virtual void Message(const std::string& text, Icon icon) = 0;
    // A save dialog (default name, default extension, filter "Text (*.x)|*.x||"); nothing on
    // Cancel. The dialog asks before replacing a file.
    virtual std::optional<std::string>
    AskSaveFile(const std::string& defaultName, const std::string& extension, const std::string& filter) = 0;
    // The folder picker; nothing on Cancel.
    virtual std::optional<std::string> AskFolder() = 0;
    // Abort, Retry or Ignore after one recording of a batch failed.
    virtual BatchAnswer AskBatchFailure(const std::string& text) = 0;
    // Whether the existing file may be replaced.
    virtual bool AskReplace(const std::string& path) = 0;
    // Wait cursor on or off around longer work.
    virtual void Busy(bool) {}
};

namespace exporttext {
inline constexpr const char* kOpenForWrite =
    "There was an error while opening the file for write. \nThe call file was not modified."; // 106
inline constexpr const char* kWavFilter = "Audio Files (*.wav)|*.wav||";                      // 108
inline constexpr const char* kNoAudio = "File has no audio.";                                 // 109
inline constexpr const char* kConversionFailed = "Conversion to wav format failed.";          // 110
inline constexpr const char* kBatchFailed = "Conversion to of file %s to wav format failed."; // 116
inline constexpr const char* kZyrFilter = "Call Recording Files (*.zyr)|*.zyr||";             // 117
inline constexpr const char* kSubject = "My Recorded Calls";                                  // 138
inline constexpr const char* kNote =
    "Please find attached, one or more telephone calls I have recorded\r\n\r\nThese files are in compressed "
    "format.\r\nA free player is available from";                                     // 139
inline constexpr const char* kPlayerAddress = "https://quorvane.example/zyrdesktop/"; // 140
inline constexpr const char* kExported = "exported to wav file";
inline constexpr const char* kMailed = "handed to the mail program";
inline constexpr const char* kReplace = "The file '%s' already exists.\nDo you want to replace it?";
} // namespace exporttext

// Decodes the recording and writes it as a GSM 6.10 WAV file; true when written (and
// "exported to wav file" logged into the recording). quiet: no message boxes. exclusive:
// the WAV file must not exist yet (it is created 0600).
bool exportFileToWav(const ZyRCache::EntryPtr& entry, const std::string& wavPath, bool quiet,
                     ExportPrompts* prompts, bool exclusive = false);

class RecordingExport
{
public:
    RecordingExport(ExportPrompts& prompts, std::string mailCommand);

    // Export as WAV: one recording through the save dialog, several into a chosen folder.
    // Returns the number of WAV files written.
    int ExportRecordings(const ZyRCache::EntryList& selected);
    // Copies in the recording format; returns the number of files copied.
    int CopyRecordings(const ZyRCache::EntryList& selected);
    // E-mail of the current recording as WAV; true when the mail program was started.
    // "handed to the mail program" goes into the recording once the hand-off is known to
    // have worked.
    bool EmailRecordingAsWav(const ZyRCache::EntryPtr& current);
    // E-mail of the selected recordings as they are; true when the mail program was started.
    bool EmailRecordings(const ZyRCache::EntryList& selected);

    // Looks at the mail programs started, without waiting: a hand-off that failed is said,
    // one that worked is logged. Returns whether it is to be called again (an outcome still
    // to come, or a mail program still to be reaped).
    bool PollMail();
    bool MailPending() const { return !pending_.empty(); }
    // How long a mail program has to fail before a running one counts as having the mail.
    void SetMailSettleMs(int ms) { mailSettleMs_ = ms; }
    size_t MailFoldersKept() const { return mailFolders_.size(); }

    static std::string WavName(const std::string& recordingPath); // stem + ".wav"
    static std::string MailNote();

private:
    bool HaveMailProgram();
    bool CopyOne(const std::string& source, const std::string& destination);
    bool MayWrite(const std::string& path);
    bool HandOff(const platform::MailMessage& message, std::unique_ptr<platform::PrivateFolder> folder,
                 const std::string& logInto = {});
    void MailTaken(size_t attachments, const std::string& logInto);

    struct MailInFlight
    {
        std::unique_ptr<platform::PendingMail> mail;
        std::unique_ptr<platform::PrivateFolder> folder;
        size_t attachments = 0;
        std::string logInto; // the recording that gets "handed to the mail program"
    };

    ExportPrompts& prompts_;
    std::string mailCommand_;
    int mailSettleMs_ = 10000;
    std::vector<MailInFlight> pending_;
    std::vector<std::unique_ptr<platform::PendingMail>> running_; // taken, still to be reaped
    std::vector<std::unique_ptr<platform::PrivateFolder>> mailFolders_;
};
