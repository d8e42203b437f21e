#pragma once
// Plain Qt forms of the dialogs the Playback page opens, until the full query, search,
// annotate and passphrase dialogs take their place behind the same interface.
#include <QWidget>

#include "player/PlaybackSeams.h"

class PageDialogsQt : public PageDialogs
{
public:
    explicit PageDialogsQt(QWidget* owner) : owner_(owner) {}
    bool Query(ZyRFilterConfig& query, bool& makeHome, std::string& password) override;
    bool Search(std::string& text, int& field) override;
    bool Annotate(std::string& comment) override;
    bool Passphrase(const std::string& path, std::string& passphrase) override;
    bool ConfirmDelete(const std::vector<std::string>& paths) override;
    void SetOwner(QWidget* owner) { owner_ = owner; }

private:
    QWidget* owner_;
};
