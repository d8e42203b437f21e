#pragma once
// The Playback tab of the main window: shows CPlaybackDlg (the page's whole behaviour) with
// its buttons, labels and indicators (bound to its table of controls by control id), the
// recordings list and the waveform, and forwards the
// user's actions, the catalogue's status reports, the timers and the global hotkeys to it.
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>

#include "player/PlaybackDlg.h"
#include "player/PlaybackManager.h"
#include "player/PlaybackWave.h"
#include "ui/LogicBinding.h"

class AudioWaveWidget;
class CCallDetailsCtrl;
class GlobalHotkeys;
class ProgressWindow;
class QAbstractButton;
class RecordingCommands;
class RecordingsModel;

class PlaybackPage : public QWidget, public PageView, public PageProgress, public PlaybackOwner
{
    Q_OBJECT
public:
    // The catalogue's status sink is the page's while it lives.
    PlaybackPage(ZyRCache& cache, player::CSettings& settings, PagePlayer& player,
                 player::AudioWaveCtrl& wave, PageDialogs& dialogs, QWidget* parent = nullptr);
    ~PlaybackPage() override;

    CPlaybackDlg& Logic() { return logic_; }
    CCallDetailsCtrl& List() { return *list_; }
    AudioWaveWidget& Wave() { return *waveWidget_; }
    QAbstractButton* Button(int id) const;
    QLabel* Label(int id) const;
    // The page's progress window (made on first use).
    ProgressWindow& Progress();

    // PageView
    void SetItemCount(size_t count) override;
    void RedrawRows(int first, int last) override;
    void ShowSelection(const std::vector<int>& rows, int focus, bool scrollToFocus) override;
    void FocusList() override;
    void SetWaitCursor(bool on) override;
    Answer Message(const std::string& text, Icon icon, Buttons buttons) override;
    void RunBusy(const std::function<void()>& work) override;

    // PageProgress
    ProgressView& View() override;
    void HideProgress() override;
    void StartTimer(int id, int ms) override;
    void StopTimer(int id) override;

    // PlaybackOwner: the device's notices, taken on the page's thread.
    void OnDeviceOpen() override;
    void OnDeviceBlockDone() override;
    void OnDeviceClose() override;
    void ShowError(const std::string& text) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* MakeButtons(const std::vector<int>& ids);
    void BindControls();
    // After each copy of the table: the indicators' icons.
    void ShowIndicators();
    void Connect();
    void ConnectExport();
    // The selected recordings in list order.
    ZyRCache::EntryList Selected() const;

    PlaybackWave wave_;
    CPlaybackDlg logic_;
    ZyRCache& cache_;
    RecordingsModel* model_;
    CCallDetailsCtrl* list_;
    AudioWaveWidget* waveWidget_;
    std::map<int, QAbstractButton*> buttons_;
    std::map<int, QLabel*> labels_;
    LogicBinding binding_;
    std::map<int, std::string> indicatorsShown_;
    std::map<int, QTimer*> timers_;
    ProgressWindow* progress_ = nullptr;
    std::unique_ptr<GlobalHotkeys> hotkeys_;
    // Kept for the page's life: the mail folders live as long as it does.
    std::unique_ptr<RecordingCommands> commands_;
};
