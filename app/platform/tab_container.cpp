/*
 * Joins a tab bar and a stack of pages whose indexes match because AddPage appends to both.
 * Clicks, ShowPageOf and OnNextPage first move the current tab and then call SelectPage, which
 * shows the page, focuses it and sends the owner its command. While they move the tab, adding_ is
 * set to silence the currentChanged handler; otherwise the owner could be told twice.
 */
#include "app/platform/tab_container.h"

#include <algorithm>

#include <QResizeEvent>
#include <QStackedWidget>
#include <QTabBar>

#include "app/platform/command_action.h"
#include "app/platform/qt_text.h"

namespace ost {

namespace {

// Every page, the hidden ones too, keeps the size of the display area.
class PageStack : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QStackedWidget::resizeEvent(event);
        // Qt's stacked layout sizes only the current page, so the hidden ones are given their size
        // here.
        for (int i = 0; i < count(); ++i) widget(i)->setGeometry(contentsRect());
    }
};

}  // namespace

CTabContainer::CTabContainer(int control_id, ICommandSink& owner, QWidget* parent)
    : QWidget(parent),
      control_id_(control_id),
      owner_(owner),
      tabs_(new QTabBar(this)),
      pages_(new PageStack(this)) {
    tabs_->setExpanding(false);
    tabs_->setDrawBase(true);
    // A click on any tab, the current one included, selects its page.
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
        // The index is -1 when the click hits no tab.
        if (index >= 0) {
            adding_ = true;
            tabs_->setCurrentIndex(index);
            adding_ = false;
            SelectPage(index);
        }
    });
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        // This serves changes that come from the tab bar itself, such as the arrow keys.
        // SelectPage does not move the tab, so it cannot lead back here.
        if (!adding_ && index >= 0 && index != pages_->currentIndex()) SelectPage(index);
    });
}

void CTabContainer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layout_children();
}

void CTabContainer::layout_children() {
    // The tabs over the whole width, the pages in the area below them.
    const int tab_height = std::min(height(), tabs_->sizeHint().height());
    tabs_->setGeometry(0, 0, width(), tab_height);
    pages_->setGeometry(0, tab_height, width(), height() - tab_height);
}

void CTabContainer::AddPage(QWidget* page, std::u16string_view title) {
    // QTabBar makes its first tab current by itself. With the flag set, adding pages neither takes
    // the focus nor sends a command.
    adding_ = true;
    const bool first = pages_->count() == 0;
    pages_->addWidget(page);
    // A page added behind the current one gets its size now, not at the next resize.
    page->setGeometry(pages_->contentsRect());
    tabs_->addTab(to_qstring(title));
    // The height the bar asks for may change with its tabs.
    layout_children();
    if (first) {
        tabs_->setCurrentIndex(0);
        pages_->setCurrentIndex(0);
    }
    adding_ = false;
}

void CTabContainer::SelectPage(int n) {
    if (n < 0 || n >= pages_->count()) return;
    pages_->setCurrentIndex(n);
    if (QWidget* page = pages_->widget(n)) page->setFocus();
    owner_.OnCommand(static_cast<std::uint32_t>(control_id_), page_changed_code);
}

void CTabContainer::ShowPageOf(QWidget* page) {
    const int n = pages_->indexOf(page);
    if (n < 0) return;
    adding_ = true;
    tabs_->setCurrentIndex(n);
    adding_ = false;
    SelectPage(n);
}

void CTabContainer::OnNextPage() {
    const int count = tabs_->count();
    if (count == 0) return;
    int next = tabs_->currentIndex() + 1;
    // With 3 tabs and tab 2 current, next is 3 and wraps to 0; with no current tab the first is
    // taken.
    if (tabs_->currentIndex() < 0 || next >= count) next = 0;
    adding_ = true;
    tabs_->setCurrentIndex(next);
    adding_ = false;
    SelectPage(next);
}

int CTabContainer::PageCount() const { return pages_->count(); }
int CTabContainer::CurrentTab() const { return tabs_->currentIndex(); }
QWidget* CTabContainer::Page(int n) const { return pages_->widget(n); }
QWidget* CTabContainer::VisiblePage() const { return pages_->currentWidget(); }

}  // namespace ost
