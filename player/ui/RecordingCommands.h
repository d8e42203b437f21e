#pragma once
// The Playback page's export, copy and e-mail commands with their dialogs: the page keeps
// one object for its life (the mail folders live as long as it does) and calls the four
// commands with its selected entries in list order.
#include <QTimer>
#include <QWidget>
#include <optional>

#include "player/RecordingExport.h"

class ZyRFilterConfig;

// ExportPrompts through message boxes, the save dialog and the folder picker.
class DialogPrompts : public ExportPrompts
{
public:
    explicit DialogPrompts(QWidget* owner) : owner_(owner) {}
    void Message(const std::string& text, Icon icon) override;
    std::optional<std::string> AskSaveFile(const std::string& defaultName, const std::string& extension,
                                           const std::string& filter) override;
    std::optional<std::string> AskFolder() override;
    BatchAnswer AskBatchFailure(const std::string& text) override;
    bool AskReplace(const std::string& path) override;
    void Busy(bool on) override;

    // "Audio Files (*.wav)|*.wav||" as a Qt filter: "Audio Files (*.wav)".
    static QString QtFilter(const std::string& filter);

private:
    QWidget* owner_;
};

class RecordingCommands
{
public:
    RecordingCommands(QWidget* page, std::string mailCommand);

    int ExportRecordings(const ZyRCache::EntryList& selected) { return export_.ExportRecordings(selected); }
    int CopyRecordings(const ZyRCache::EntryList& selected) { return export_.CopyRecordings(selected); }
    // The mail program is started and watched from the event loop: the window stays live
    // while it runs, and a failure is said when it is known.
    bool EmailRecordingAsWav(const ZyRCache::EntryPtr& current)
    {
        return Watch(export_.EmailRecordingAsWav(current));
    }
    bool EmailRecordings(const ZyRCache::EntryList& selected)
    {
        return Watch(export_.EmailRecordings(selected));
    }
    bool MailPending() const { return export_.MailPending(); }
    void SetMailSettleMs(int ms) { export_.SetMailSettleMs(ms); }

private:
    bool Watch(bool started);

    DialogPrompts prompts_;
    RecordingExport export_;
    QTimer mailWatch_;
};

// The query dialog for the page: edits query, makeHome and password; true on OK.
bool RunQueryDialog(QWidget* parent, ZyRFilterConfig& query, bool& makeHome, std::string& password);
