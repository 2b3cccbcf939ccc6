// A list of recently used files or folders with its menu, kept in the
// settings. The list holds at most a maximum number of entries (2 to 20);
// the most recent is shown first as command `first_id`, the next as
// first_id + 1, and so on. An empty list shows one disabled placeholder
// item with the id first_id.
//
// Settings: "<key>/Recent Document List/DocumentCount" (the maximum) and
// "Document1" (the most recent) to "Document<n>".
#pragma once

#include <QPointer>
#include <cstdint>
#include <string>
#include <vector>

class QMenu;

namespace ost {

class ICommandSink;

class RecentDocumentList {
public:
    static constexpr int min_entries = 2;
    static constexpr int max_possible_entries = 20;

    RecentDocumentList(ICommandSink& sink, std::uint32_t first_id);

    void SetMaxEntries(int n);  // clamped to 2 … 20; drops the oldest beyond it
    int GetMaxEntries() const { return max_entries_; }
    void SetMenuHandle(QMenu* menu);
    void SetPlaceholder(std::u16string text) { placeholder_ = std::move(text); }

    // Entries oldest first.
    const std::vector<std::u16string>& entries() const { return entries_; }
    // The entry shown as item id; false when the id names none.
    bool GetFromList(std::uint32_t id, std::u16string& out) const;
    // Adds the path as the most recent; an entry equal to it ignoring case
    // goes first, and the oldest when the list is full.
    void AddToList(std::u16string path);
    void MoveToTop(std::uint32_t id);
    void RemoveFromList(std::uint32_t id);

    void ReadFromRegistry(std::u16string_view key);
    void WriteToRegistry(std::u16string_view key) const;
    // Rebuilds the menu's items.
    void UpdateMenu();

private:
    // Index in entries_ of item id, or -1.
    int index_of(std::uint32_t id) const;

    ICommandSink& sink_;
    std::uint32_t first_id_;
    int max_entries_ = 4;
    std::vector<std::u16string> entries_;
    QPointer<QMenu> menu_;
    std::u16string placeholder_ = u"(empty)";
};

}  // namespace ost
