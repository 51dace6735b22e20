// What assistive technology reads for a control: its name, and a description
// asked for each time it is read, so it never lags behind the game.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <map>

namespace toolkit {

namespace {

std::map<const QObject*, std::function<std::string()>> describers;

class DescribedWidget : public QAccessibleWidget {
public:
    explicit DescribedWidget(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Description) {
            if (auto found = describers.find(object()); found != describers.end()) {
                return QString::fromStdString(found->second());
            }
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* Described(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget != nullptr && describers.contains(object)) {
        return new DescribedWidget(widget);
    }
    return nullptr;
}

} // namespace

void Describe(QWidget* widget, const std::string& name, std::function<std::string()> describe) {
    // Before the name: naming it makes Qt build the widget's accessible object.
    if (describe) {
        static const bool installed = [] {
            QAccessible::installFactory(&Described);
            return true;
        }();
        (void)installed;
        describers[widget] = std::move(describe);
        QObject::connect(widget, &QObject::destroyed, [widget] { describers.erase(widget); });
    }
    widget->setAccessibleName(QString::fromStdString(name));
}

} // namespace toolkit
