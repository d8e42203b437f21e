/*
 * Shows a CPlaybackDlg in a Qt table. RecordingsModel asks the page for each cell's text, icon and
 * tooltip on demand and sends edits back through OnValidate; it keeps no copy of the rows, so the
 * page calls Reset or RowsChanged when its data changes. CCallDetailsCtrl displays the model with
 * whole-row selection, header-click sorting, click-to-edit on columns 3 and 8, and drops of local
 * files. Selection travels both ways: changes by the user go out through onSelection, while
 * ShowSelection applies the page's selection with syncing_ set so that nothing is reported back.
 * Each std::function member may be left empty, because every use checks it first.
 */
#include "player/ui/CallDetailsCtrl.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QUrl>
#include <algorithm>
#include <set>

#include "player/CallDetailsRules.h"
#include "player/PlaybackDlg.h"
#include "ui/Icons.h"

namespace {

// There are nine headings, one per column 0–8, and headerData indexes them directly, so their
// order must match the page's cell columns.
const char* const kHeadings[] = {"ENC",      "!",        "User ID", "Caller ID", "Date + Time",
                                 "Duration", "Filename", "BM",      "Comment"};

// Known image codes map to drawn glyphs; any other code gives an empty icon.
QIcon ImageIcon(int image)
{
    switch (image) {
    case CPlaybackDlg::kImageImportant:
        return zyr::ui::DrawIcon(zyr::ui::Glyph::Important);
    case CPlaybackDlg::kImageBookmark:
        return zyr::ui::DrawIcon(zyr::ui::Glyph::Save);
    case CPlaybackDlg::kImageEncrypted:
        return zyr::ui::DrawIcon(zyr::ui::Glyph::TrayError);
    default:
        return {};
    }
}

// The in-place editor: the accepted characters and the length limit.
class CellEditor : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* edit = new QLineEdit(parent);
        // The length limit and the character set come from the calldetails rules. The set is
        // regex-escaped and wrapped in a bracket class, so the validator accepts any string made
        // only of those characters, including the empty string.
        edit->setMaxLength(calldetails::kCallerIdEditLength);
        const QString valid = QRegularExpression::escape(QString::fromLatin1(calldetails::kValidCharacters));
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[" + valid + "]*"), edit));
        return edit;
    }
};

} // namespace

RecordingsModel::RecordingsModel(CPlaybackDlg& page, QObject* parent)
    : QAbstractTableModel(parent), page_(page)
{
}

int RecordingsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent index has no rows and no columns under it.
    return parent.isValid() ? 0 : int(page_.RowCount());
}
int RecordingsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 9;
}

QVariant RecordingsModel::data(const QModelIndex& index, int role) const
{
    // Any other role returns an empty variant before GetCell is called.
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::ToolTipRole &&
        role != Qt::EditRole)
        return {};
    const CPlaybackDlg::Cell cell = page_.GetCell(index.row(), index.column());
    switch (role) {
    case Qt::DecorationRole:
        // An image code of 0 or less means the cell has no icon.
        return cell.image > 0 ? QVariant(ImageIcon(cell.image)) : QVariant();
    case Qt::ToolTipRole:
        return cell.tooltip.empty() ? QVariant()
                                    : QVariant(QString::fromStdString(cell.tooltip).toHtmlEscaped());
    default:
        // DisplayRole and EditRole both return the cell text, so the editor opens holding the
        // value that is shown.
        return QString::fromStdString(cell.text);
    }
}

QVariant RecordingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Sections outside 0–8 return nothing, so kHeadings is never read out of range.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 8)
        return {};
    return QString::fromLatin1(kHeadings[section]);
}

Qt::ItemFlags RecordingsModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only Caller ID (3) and Comment (8) can be edited; mousePressEvent reads this flag before it
    // opens the editor.
    if (index.column() == 3 || index.column() == 8)
        f |= Qt::ItemIsEditable;
    return f;
}

bool RecordingsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole)
        return false;
    // An edit counts as accepted only when OnValidate returns 1; any other result makes setData
    // report failure.
    return page_.OnValidate(index.row(), index.column(), value.toString().toStdString()) == 1;
}

void RecordingsModel::Reset()
{
    // The reset is empty because the page's data has already changed; the begin and end calls make
    // every view query the model again.
    beginResetModel();
    endResetModel();
}

void RecordingsModel::RowsChanged(int first, int last)
{
    if (first > last || first < 0)
        return;
    // last is clipped to the final row, so RowsChanged(5, 99) on 10 rows refreshes rows 5 to 9.
    emit dataChanged(index(first, 0), index(std::min(last, rowCount() - 1), 8));
}

CCallDetailsCtrl::CCallDetailsCtrl(QWidget* parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Built-in edit triggers are off; the editor opens only through the explicit edit() call in
    // mousePressEvent.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setItemDelegate(new CellEditor(this));
    verticalHeader()->hide();
    // Rows are the font height plus 4 px.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setStretchLastSection(true);
    setAcceptDrops(true);
    // Drops land on the viewport, so it must accept them as well as the view.
    viewport()->setAcceptDrops(true);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // NextDirection picks the order from the clicked column and the current sort state. The
        // arrow moves before onSort runs, so SortColumn and SortAscending already give the new
        // order inside the callback.
        const bool ascending = calldetails::NextDirection(column, sortColumn_, sortAscending_);
        SetSortArrow(column, ascending);
        if (onSort)
            onSort(column, ascending);
    });
    // At start the arrow shows column 4 (Date + Time), descending.
    SetSortArrow(sortColumn_, sortAscending_);
}

void CCallDetailsCtrl::setModel(QAbstractItemModel* model)
{
    QTableView::setModel(model);
    // The connections are made here rather than in the constructor because setModel gives the view
    // a new selection model; changes to both the selection and the current index are reported.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ReportSelection(); });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ReportSelection(); });
}

void CCallDetailsCtrl::SetSortArrow(int column, bool ascending)
{
    sortColumn_ = column;
    sortAscending_ = ascending;
    horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CCallDetailsCtrl::ReportSelection()
{
    if (syncing_ || !onSelection)
        return;
    std::set<int> rows;
    // selectedIndexes gives one index for each cell, so the set reduces them to unique, sorted
    // rows.
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        rows.insert(i.row());
    const QModelIndex current = selectionModel()->currentIndex();
    // The focus is the current row only when that row is selected; otherwise it is -1.
    const int focus = current.isValid() && rows.count(current.row()) ? current.row() : -1;
    onSelection(std::vector<int>(rows.begin(), rows.end()), focus);
}

void CCallDetailsCtrl::ShowSelection(const std::vector<int>& rows, int focus, bool scroll)
{
    // While syncing_ is set, ReportSelection does nothing, both for the select call and for the
    // current-index change below.
    syncing_ = true;
    QItemSelection selection;
    for (int row : rows)
        selection.select(model()->index(row, 0), model()->index(row, 8));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (focus >= 0) {
        // NoUpdate moves the current index without changing the selection that was just set.
        selectionModel()->setCurrentIndex(model()->index(focus, 0), QItemSelectionModel::NoUpdate);
        if (scroll)
            scrollTo(model()->index(focus, 0));
    }
    syncing_ = false;
}

std::vector<int> CCallDetailsCtrl::ColumnWidths() const
{
    std::vector<int> widths;
    for (int c = 0; c < 9; ++c)
        widths.push_back(columnWidth(c));
    return widths;
}

void CCallDetailsCtrl::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return; // below the rows: no deselection, no edit
    // The base handler runs first, so the selection and current index are updated before an editor
    // opens.
    QTableView::mousePressEvent(event);
    // Other buttons, and clicks with Shift or Ctrl (which extend the selection), never open the
    // editor.
    if (event->button() != Qt::LeftButton || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
        return;
    // The page may refuse the edit through onBeginEdit; when it is empty, the edit is allowed.
    if ((model()->flags(index) & Qt::ItemIsEditable) &&
        (!onBeginEdit || onBeginEdit(index.row(), index.column())))
        edit(index);
}

void CCallDetailsCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // QTableView's handler is not called, so a double click only reports the row to the page.
    if (index.isValid() && onDoubleClick)
        onDoubleClick(index.row());
}

void CCallDetailsCtrl::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    // The placeholder text is drawn only when there is no model or it has no rows.
    if (model() && model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    // The text area starts 10 px below the viewport top and is filled with the base colour over
    // whatever the table drew.
    const QRect area = viewport()->rect().adjusted(0, 10, 0, 0);
    painter.fillRect(area, palette().base());
    painter.setPen(palette().text().color());
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, calldetails::kEmptyListText);
}

void CCallDetailsCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CCallDetailsCtrl::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CCallDetailsCtrl::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    // The drop is accepted even if it holds no local file; Drop filters each path.
    event->acceptProposedAction();
    Drop(paths);
}

void CCallDetailsCtrl::Drop(const std::vector<std::string>& paths)
{
    // path is taken by value so that a link can be replaced by its target without changing the
    // caller's vector.
    for (std::string path : paths) {
        // A link stands for its target, as a shortcut does.
        const QFileInfo info(QString::fromStdString(path));
        if (info.isSymLink())
            path = info.canonicalFilePath().toStdString();
        // Only paths that AcceptDrop passes, as files with the ".zyr" extension, reach onDropFile,
        // one call for each path.
        if (calldetails::AcceptDrop(path, calldetails::kDropFiles | calldetails::kDropExtensionOnly,
                                    ".zyr") &&
            onDropFile)
            onDropFile(path);
    }
    // The table takes focus, then onDropDone runs once after all the paths, even when none of them
    // was accepted.
    setFocus();
    if (onDropDone)
        onDropDone();
}
