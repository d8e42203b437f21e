#pragma once
// The recordings list of the Playback page: rows supplied on demand by the page's logic,
// in-place edits of the Caller ID and Comment cells (opened by a plain click, committed
// once when the edit ends, dropped with Escape), sort arrows with click-to-sort, a text
// when the list is empty, and recordings dropped from a file manager.
#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

class CPlaybackDlg;

class RecordingsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit RecordingsModel(CPlaybackDlg& page, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void Reset();
    void RowsChanged(int first, int last);

private:
    CPlaybackDlg& page_;
};

class CCallDetailsCtrl : public QTableView
{
    Q_OBJECT
public:
    explicit CCallDetailsCtrl(QWidget* parent = nullptr);

    void SetSortArrow(int column, bool ascending);
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return sortAscending_; }
    // Shows a selection made by the page without reporting it back.
    void ShowSelection(const std::vector<int>& rows, int focus, bool scroll);
    std::vector<int> ColumnWidths() const;

    // What the page hears.
    std::function<void(int column, bool ascending)> onSort;
    std::function<void(const std::vector<int>& rows, int focus)> onSelection;
    std::function<void(const std::string& path)> onDropFile;
    std::function<void()> onDropDone;
    std::function<void(int row)> onDoubleClick;
    // Whether the in-place editor may open on the cell (the page may refuse it first).
    std::function<bool(int row, int column)> onBeginEdit;

    // A drop of these local paths, as the file manager would make it.
    void Drop(const std::vector<std::string>& paths);

    void setModel(QAbstractItemModel* model) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ReportSelection();

    int sortColumn_ = 4;
    bool sortAscending_ = false;
    bool syncing_ = false;
};
