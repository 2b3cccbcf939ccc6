// CTabContainer: a row of tabs over a stack of page windows. A page change
// by click, by Ctrl+Tab (command 30002) or by ShowPageOf tells the owner
// with command 8001 from the container's control id, also when the page
// was already shown.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string_view>

class QStackedWidget;
class QTabBar;

namespace ost {

class ICommandSink;

class CTabContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint32_t page_changed_code = 8001;
    static constexpr std::uint32_t next_page_command = 30002;
    static constexpr std::uint32_t previous_page_command = 30003;

    CTabContainer(int control_id, ICommandSink& owner, QWidget* parent = nullptr);

    int control_id() const { return control_id_; }
    void AddPage(QWidget* page, std::u16string_view title);
    // Shows page n and gives it the focus; does not move the current tab.
    void SelectPage(int n);
    // The tab that holds the page becomes current and is shown; nothing when
    // no tab holds it.
    void ShowPageOf(QWidget* page);
    // Command 30002: the next page, after the last the first.
    void OnNextPage();
    int PageCount() const;
    int CurrentTab() const;
    QWidget* Page(int n) const;
    QWidget* VisiblePage() const;
    QTabBar* tab_bar() const { return tabs_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layout_children();

    int control_id_;
    ICommandSink& owner_;
    QTabBar* tabs_;
    QStackedWidget* pages_;
    bool adding_ = false;
};

}  // namespace ost
