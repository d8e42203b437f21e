#pragma once
// The query dialog on screen. Its behaviour is QueryDlg's; this class binds the controls to
// its table (LogicBinding), hands the user's actions on with the values the user set, and
// keeps the dialog open when OK finds a fault.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <functional>
#include <optional>

#include "player/QueryDlg.h"
#include "player/ui/WhiteDialog.h"
#include "ui/LogicBinding.h"

class QLabel;

class QueryDialog : public WhiteDialog
{
public:
    using FolderChooser = std::function<std::optional<std::string>()>;
    using Warning = std::function<void(QWidget* parent, const QString& text)>;

    // pickFolder: the folder picker (without owner) by default; warn: a warning box.
    QueryDialog(QueryDlg& logic, QWidget* parent = nullptr, FolderChooser pickFolder = {}, Warning warn = {},
                int64_t now = -1);

    QLineEdit& Location() { return *location_; }
    QLineEdit& Password() { return *password_; }
    QLineEdit& FileName() { return *fileName_; }
    QLineEdit& CallerId() { return *callerId_; }
    QLineEdit& Extension() { return *extension_; }
    QCheckBox& Subfolders() { return *subfolders_; }
    QCheckBox& MakeHome() { return *makeHome_; }
    QComboBox& DateLimit() { return *dateLimit_; }
    QDateTimeEdit& After() { return *after_; }
    QDateTimeEdit& Before() { return *before_; }
    QCheckBox& TriState(QueryDlg::Control id);
    bool DateControlsShown() const;
    void Browse();

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BindControls();
    // Runs an action that reads the user's values: they go into the table first.
    void ActOnValues(const std::function<void()>& action);

    QueryDlg& logic_;
    LogicBinding binding_;
    FolderChooser pickFolder_;
    Warning warn_;
    QLineEdit *location_, *password_, *fileName_, *callerId_, *extension_;
    QCheckBox *subfolders_, *makeHome_, *important_, *encrypted_, *comment_;
    QComboBox* dateLimit_;
    QLabel *afterLabel_, *beforeLabel_;
    QDateTimeEdit *after_, *before_;
};
