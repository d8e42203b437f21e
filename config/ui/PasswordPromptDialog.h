#pragma once
// The password prompt shown before the sheet of a locked editor. A wrong password shows
// its message and keeps the prompt open for another try.
#include <QDialog>
#include <functional>

#include "config/PasswordPromptDlg.h"

class QLineEdit;

namespace zyrconfig::ui {

class PasswordPromptDialog : public QDialog
{
    Q_OBJECT
public:
    using MessageSink = std::function<void(QWidget* parent, const QString& text)>;

    explicit PasswordPromptDialog(const CPasswordPromptDlg& prompt, QWidget* parent = nullptr);
    QLineEdit* Edit() const { return edit_; }
    void SetMessageSink(MessageSink sink) { sink_ = std::move(sink); }
    void accept() override;

private:
    const CPasswordPromptDlg& prompt_;
    QLineEdit* edit_;
    MessageSink sink_;
};

} // namespace zyrconfig::ui
