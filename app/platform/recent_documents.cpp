/*
 * Keeps the paths in one vector, oldest first, and shows them as menu items and settings values
 * numbered from the newest, so each conversion between the two reverses the index. Adding, moving,
 * removing and reading end in UpdateMenu, which builds the items anew. SetMaxEntries and
 * SetMenuHandle leave the menu as it is, so UpdateMenu has to follow them for a change to show.
 * Changes reach the settings only through WriteToRegistry.
 */
#include "app/platform/recent_documents.h"

#include <QAction>
#include <QMenu>
#include <algorithm>

#include "app/platform/command_action.h"
#include "app/platform/qt_text.h"
#include "app/platform/settings.h"

namespace ost {

namespace {

std::u16string value_key(std::u16string_view key, std::u16string_view name) {
    return std::u16string(key) + u"/Recent Document List/" + std::u16string(name);
}

std::u16string document_name(int i) {
    std::string n = "Document" + std::to_string(i);
    return std::u16string(n.begin(), n.end());
}

}  // namespace

RecentDocumentList::RecentDocumentList(ICommandSink& sink, std::uint32_t first_id)
    : sink_(sink), first_id_(first_id) {}

void RecentDocumentList::SetMaxEntries(int n) {
    max_entries_ = std::clamp(n, min_entries, max_possible_entries);
    // The oldest entries stand at the front: with 6 entries and a new maximum of 4, the first 2
    // go.
    if (static_cast<int>(entries_.size()) > max_entries_)
        entries_.erase(entries_.begin(),
                       entries_.begin() + (static_cast<int>(entries_.size()) - max_entries_));
}

void RecentDocumentList::SetMenuHandle(QMenu* menu) { menu_ = menu; }

int RecentDocumentList::index_of(std::uint32_t id) const {
    // With 3 entries and first_id_ 100, id 100 gives 3 - 0 - 1 = 2, the newest, and id 102 gives
    // 0. In an empty list the placeholder's id gives -1, so it names no entry.
    const long long k = static_cast<long long>(entries_.size()) -
                        (static_cast<long long>(id) - static_cast<long long>(first_id_)) - 1;
    if (id < first_id_ || k < 0 || k >= static_cast<long long>(entries_.size())) return -1;
    return static_cast<int>(k);
}

bool RecentDocumentList::GetFromList(std::uint32_t id, std::u16string& out) const {
    const int k = index_of(id);
    if (k < 0) return false;
    out = entries_[static_cast<std::size_t>(k)];
    return true;
}

void RecentDocumentList::AddToList(std::u16string path) {
    const QString q = to_qstring(path);
    // Removing the equal entry before the size check means that adding a listed path again to a
    // full list costs no other entry.
    std::erase_if(entries_, [&](const std::u16string& e) {
        return to_qstring(e).compare(q, Qt::CaseInsensitive) == 0;
    });
    if (static_cast<int>(entries_.size()) >= max_entries_) entries_.erase(entries_.begin());
    entries_.push_back(std::move(path));
    UpdateMenu();
}

void RecentDocumentList::MoveToTop(std::uint32_t id) {
    const int k = index_of(id);
    if (k < 0) return;
    std::u16string e = std::move(entries_[static_cast<std::size_t>(k)]);
    entries_.erase(entries_.begin() + k);
    entries_.push_back(std::move(e));
    UpdateMenu();
}

void RecentDocumentList::RemoveFromList(std::uint32_t id) {
    const int k = index_of(id);
    if (k < 0) return;
    entries_.erase(entries_.begin() + k);
    UpdateMenu();
}

void RecentDocumentList::ReadFromRegistry(std::u16string_view key) {
    // The cap comes before the cast: 4294967295 would turn into -1 and be clamped to 2, whereas
    // 1000 is clamped to 20.
    if (auto n = settings_read_dword(value_key(key, u"DocumentCount")))
        SetMaxEntries(static_cast<int>(std::min<std::uint32_t>(*n, 1000)));
    entries_.clear();
    // Document1 is the newest, so counting down fills the vector oldest first. Missing and empty
    // values are skipped, and the entries close up.
    for (int i = max_entries_; i > 0; --i)
        if (auto e = settings_read_string(value_key(key, document_name(i))); e && !e->empty())
            entries_.push_back(std::move(*e));
    UpdateMenu();
}

void RecentDocumentList::WriteToRegistry(std::u16string_view key) const {
    // This is the maximum, not the number of entries, because ReadFromRegistry passes it to
    // SetMaxEntries.
    settings_write_dword(value_key(key, u"DocumentCount"),
                         static_cast<std::uint32_t>(max_entries_));
    const int n = static_cast<int>(entries_.size());
    // The loop runs to 20 whatever the maximum, so that values left by a longer list go: with 3
    // entries, Document1 takes entries_[2] and Document4 to Document20 are removed.
    for (int i = 1; i <= max_possible_entries; ++i) {
        if (i <= n)
            settings_write_string(value_key(key, document_name(i)),
                                  entries_[static_cast<std::size_t>(n - i)]);
        else
            settings_remove(value_key(key, document_name(i)));
    }
}

void RecentDocumentList::UpdateMenu() {
    // The QPointer is null before SetMenuHandle and again once the menu has been destroyed.
    if (!menu_) return;
    for (QAction* a : menu_->actions()) {
        const std::uint32_t id = command_id(a);
        // The test covers all 20 possible ids, since the list may have been longer when the menu
        // was last built.
        if (id >= first_id_ && id < first_id_ + max_possible_entries) {
            // The item may be the one whose command is running.
            menu_->removeAction(a);
            a->deleteLater();
        }
    }
    if (entries_.empty()) {
        QAction* a = make_command_action(sink_, first_id_, to_qstring(placeholder_), menu_);
        a->setEnabled(false);
        menu_->addAction(a);
        return;
    }
    const int n = static_cast<int>(entries_.size());
    for (int i = 0; i < n; ++i) {
        // The path is inserted last, so a "%1" inside it is not taken for a place marker.
        const QString text = QStringLiteral("&%1 %2").arg(i + 1).arg(
            to_qstring(entries_[static_cast<std::size_t>(n - 1 - i)]));
        menu_->addAction(
            make_command_action(sink_, first_id_ + static_cast<std::uint32_t>(i), text, menu_));
    }
}

}  // namespace ost
