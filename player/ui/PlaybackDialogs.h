#pragma once
// The dialogs the Playback page opens: the query, search, annotate and passphrase dialogs,
// and the confirmation before recordings go to the trash.
#include <QWidget>

#include "player/PlaybackSeams.h"

class PlaybackDialogs : public PageDialogs
{
public:
    explicit PlaybackDialogs(QWidget* owner) : owner_(owner) {}
    bool Query(ZyRFilterConfig& query, bool& makeHome, std::string& password) override;
    bool Search(std::string& text, int& field) override;
    bool Annotate(std::string& comment) override;
    bool Passphrase(const std::string& path, std::string& passphrase) override;
    bool ConfirmDelete(const std::vector<std::string>& paths) override;

private:
    QWidget* owner_;
};
