// What assistive technology reads for a control: its name, and a description
// asked for each time it is read, so it never lags behind the game; and a frame
// of labels read as one table.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <map>
#include <vector>

namespace toolkit {

namespace {

// Gives Qt accessible objects built from two maps keyed by widget: one holds callbacks for live
// descriptions, the other table headers and labels. Describe and DescribeAsTable store an entry
// and install one factory, Described, which looks a widget up when Qt asks for its interface. The
// entry has to be there first, because Qt keeps the interface it gets. A TableFrame makes a
// TableCell for each header and cell, and those read the frame's layout and labels when queried.
// Entries go when their widget is destroyed.
std::map<const QObject*, std::function<std::string()>> describers;

class DescribedWidget : public QAccessibleWidget {
public:
    explicit DescribedWidget(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Description) {
            // Looked up and called at each read, so nothing is cached here. With no entry left,
            // the text falls back to Qt's own.
            if (auto found = describers.find(object()); found != describers.end()) {
                return QString::fromStdString(found->second());
            }
        }
        return QAccessibleWidget::text(kind);
    }
};

// Cells are addressed by arithmetic on the number of headers: with 3 headers, row 2, column 1 is
// cells[2 * 3 + 1], the eighth label. The labels are not owned and must live as long as they can
// be read.
struct TableLayout {
    std::vector<std::string> headers;
    std::vector<const Label*> cells; // row by row
};
// A TableFrame copies its entry when it is built, so replacing the entry later does not alter a
// frame already made.
std::map<const QObject*, TableLayout> tables;

class TableFrame;

// A cell of the table, or a column's header when `row` is -1. It has no widget of
// its own: it reads the label it stands for.
class TableCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    TableCell(TableFrame* table, int row, int column) : table_(table), row_(row), column_(column) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        return state;
    }
    // The cast has to come before the conversion to void*: with two base classes, the table-cell
    // part need not start at the object's own address.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    // A header's -1 is internal and is reported as row 0. It shares that index with the first row
    // of cells, and role() tells them apart.
    int rowIndex() const override { return row_ < 0 ? 0 : row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

private:
    // Not owned. The frame deletes its cells in its destructor, so this pointer stays good for a
    // cell's whole life.
    TableFrame* table_;
    int row_;
    int column_;
};

// The frame as a table: its cells are its children, row by row, and the lines
// and labels behind them are left out.
class TableFrame : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // The layout is copied before the body runs, which columnCount and rowCount rely on. Headers
    // and cells are kept in separate lists, so the headers do not count as children.
    TableFrame(QWidget* frame, const TableLayout& layout)
        : QAccessibleWidget(frame, QAccessible::Table), layout_(layout) {
        const int columns = columnCount();
        for (int column = 0; column < columns; ++column) {
            headers_.push_back(Register(new TableCell(this, -1, column)));
        }
        for (int row = 0; row < rowCount(); ++row) {
            for (int column = 0; column < columns; ++column) {
                cells_.push_back(Register(new TableCell(this, row, column)));
            }
        }
    }
    // The cells have no QObject whose end would make Qt drop them, so they are deleted here by id.
    // Otherwise they would stay registered with a dangling table pointer.
    ~TableFrame() override {
        for (auto ids : {headers_, cells_}) {
            for (QAccessible::Id id : ids) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }

    QAccessibleInterface* child(int index) const override {
        return index >= 0 && index < int(cells_.size())
                   ? QAccessible::accessibleInterface(cells_[std::size_t(index)])
                   : nullptr;
    }
    int childCount() const override { return int(cells_.size()); }
    // Compares the interface pointers one by one. A column header is not among the cells, so it
    // gives -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            if (QAccessible::accessibleInterface(cells_[i]) == child) {
                return int(i);
            }
        }
        return -1;
    }
    // Takes screen coordinates, as the cells' rect() gives them. The first cell containing the
    // point wins, and a point outside them all gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (child(i)->rect().contains(x, y)) {
                return child(i);
            }
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        // The table is named after its window's title, whatever accessible name the frame itself
        // has.
        if (kind == QAccessible::Name) {
            return widget()->window()->windowTitle();
        }
        return QAccessibleWidget::text(kind);
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) {
            return static_cast<QAccessibleTableInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // The column needs its own check, since the flat index would run on into the next row:
        // with 3 columns, row 0, column 3 would give index 3, the first cell of row 1.
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
            return nullptr;
        }
        return child(row * columnCount() + column);
    }
    QAccessibleInterface* Header(int column) const {
        return column >= 0 && column < int(headers_.size())
                   ? QAccessible::accessibleInterface(headers_[std::size_t(column)])
                   : nullptr;
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override {
        return column >= 0 && column < columnCount()
                   ? QString::fromStdString(layout_.headers[std::size_t(column)])
                   : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return int(layout_.headers.size()); }
    int rowCount() const override {
        // Without headers there are no rows, which also avoids dividing by zero. The division
        // rounds down, so labels that do not fill a row get no cell: 3 headers and 31 labels make
        // 10 rows.
        return columnCount() == 0 ? 0 : int(layout_.cells.size()) / columnCount();
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // Does no range check. Callers must rule out a header first, because its row of -1 would turn
    // into a huge index.
    const Label* LabelAt(int row, int column) const {
        return layout_.cells[std::size_t(row * columnCount() + column)];
    }
    QWidget* Frame() const { return widget(); }

private:
    // Registering hands the cell to Qt's cache, which owns it from then on; the frame keeps only
    // the id and looks the interface up by it.
    static QAccessible::Id Register(QAccessibleInterface* cell) {
        return QAccessible::registerAccessibleInterface(cell);
    }
    TableLayout layout_;
    std::vector<QAccessible::Id> headers_;
    std::vector<QAccessible::Id> cells_;
};

bool TableCell::isValid() const {
    return table_->isValid();
}

QWindow* TableCell::window() const {
    return table_->window();
}

QAccessibleInterface* TableCell::parent() const {
    return table_;
}

QAccessibleInterface* TableCell::table() const {
    return table_;
}

QList<QAccessibleInterface*> TableCell::columnHeaderCells() const {
    // A header has no header above it.
    if (row_ < 0) {
        return {};
    }
    return {table_->Header(column_)};
}

QString TableCell::text(QAccessible::Text kind) const {
    if (kind != QAccessible::Name) {
        return {};
    }
    if (row_ < 0) {
        return table_->columnDescription(column_);
    }
    // Read from the label each time, so a changed caption is reported without rebuilding the
    // table.
    return QString::fromStdString(table_->LabelAt(row_, column_)->Caption());
}

QRect TableCell::rect() const {
    QWidget* frame = table_->Frame();
    // Headers have no label to take a position from, so their rectangle is empty.
    if (row_ < 0) {
        return {};
    }
    const Label* label = table_->LabelAt(row_, column_);
    // The label's position is relative to the frame, while Qt expects accessible rectangles in
    // screen coordinates.
    return {frame->mapToGlobal(QPoint(label->Left(), label->Top())),
            QSize(label->Width(), label->Height())};
}

// Qt calls this for objects of many kinds; null leaves the object to other factories. A widget in
// both maps becomes a described graphic, because that map is tried first.
QAccessibleInterface* Described(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    if (describers.contains(object)) {
        return new DescribedWidget(widget);
    }
    if (auto table = tables.find(object); table != tables.end()) {
        return new TableFrame(widget, table->second);
    }
    return nullptr;
}

void InstallFactory() {
    // The static's initialiser runs once, so each registration can call this freely.
    static const bool installed = [] {
        QAccessible::installFactory(&Described);
        return true;
    }();
    (void)installed;
}

} // namespace

void Describe(QWidget* widget, const std::string& name, std::function<std::string()> describe) {
    // Before the name: naming it makes Qt build the widget's accessible object.
    if (describe) {
        InstallFactory();
        describers[widget] = std::move(describe);
        // Without this, a later widget at the same address would inherit the old callback.
        // Describing a widget again adds another connection, but erasing an absent key does
        // nothing.
        QObject::connect(widget, &QObject::destroyed, [widget] { describers.erase(widget); });
    }
    widget->setAccessibleName(QString::fromStdString(name));
}

void DescribeAsTable(QWidget* frame, std::vector<std::string> headers,
                     std::vector<const Label*> cells) {
    InstallFactory();
    // Overwrites an earlier layout for the same frame. The number of headers given here sets the
    // row length for the cells.
    tables[frame] = TableLayout{std::move(headers), std::move(cells)};
    QObject::connect(frame, &QObject::destroyed, [frame] { tables.erase(frame); });
    // Reached from the keyboard like any table, when its window has the focus.
    frame->setFocusPolicy(Qt::StrongFocus);
}

} // namespace toolkit
