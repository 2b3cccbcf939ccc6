// The records of what the model file keeps besides values, links and
// structure: the model's entries, the colours of its sub-spectra, their
// settings and the information ranges of its distributions.
#include <stdexcept>

#include <fmt/format.h>

#include "app/document/change_records.h"
#include "core/text/text_utils.h"
#include "models/distribution/distribution.h"

namespace ost {

// ---- Entries

ModelState::ChangeRecordEntries::ChangeRecordEntries(ModelState& doc, KWList entries)
    : ChangeRecordBase(FitEffect::none),
      before_(doc.model.kept_entries),
      after_(std::move(entries)) {
    // Making the record applies it. The initialisers have copied the model's entries into before_
    // by now, so this must stay last.
    redo(doc);
}

namespace {

constexpr std::u16string_view spectrum_key = u"Spectrum";

}  // namespace

// Decides whose spectrum entry `put` ends up with. Where before and after both name A but the
// model now names B, `put` gets B, so undoing another entry's change does not bring A back. Where
// the record itself went from A to B, `put` keeps the entry of the list it was copied from.
void keep_spectrum_entry(KWList& put, const KWList& now, const KWList& before,
                         const KWList& after) {
    constexpr std::u16string_view key = spectrum_key;
    // Null means the list has no such entry; an entry on one side only counts as a change, none on
    // either side does not.
    const KWEntry* b = kw_find(before, key);
    const KWEntry* a = kw_find(after, key);
    // The record changes the entry only where it names another file: the
    // marks the property dialog puts on it are no change.
    if (b ? !a || a->second.value != b->second.value : a != nullptr) return;
    keep_spectrum_entry(put, now);
}

// Makes the entry in `put` match `now`, marks included: erased if absent there, overwritten in its
// place if present in both, appended otherwise.
void keep_spectrum_entry(KWList& put, const KWList& now) {
    constexpr std::u16string_view key = spectrum_key;
    const KWEntry* n = kw_find(now, key);
    if (!n)
        kw_erase(put, key);
    else if (KWEntry* p = kw_find(put, key))
        p->second = n->second;
    else
        put.push_back(*n);
}

void ModelState::ChangeRecordEntries::undo(ModelState& doc) {
    // A copy is adjusted, so before_ stays as recorded for later undos and redos.
    KWList put = before_;
    keep_spectrum_entry(put, doc.model.kept_entries, before_, after_);
    doc.model.kept_entries = std::move(put);
}

void ModelState::ChangeRecordEntries::redo(ModelState& doc) {
    KWList put = after_;
    // On the first run, from the constructor, the model still holds before_, so a spectrum entry
    // that differs only in its marks keeps the old marks.
    keep_spectrum_entry(put, doc.model.kept_entries, before_, after_);
    doc.model.kept_entries = std::move(put);
}

// ---- Colour

ModelState::ChangeRecordColor::ChangeRecordColor(ModelState& doc, std::size_t position,
                                                 std::uint32_t color)
    : ChangeRecordBase(FitEffect::none),
      position_(position),
      before_(doc.model.subspecs.at(position)->color),
      after_(color) {
    // A position past the end has already thrown in the initialiser of before_, with nothing
    // changed.
    redo(doc);
}

void ModelState::ChangeRecordColor::undo(ModelState& doc) {
    doc.model.subspecs.at(position_)->color = before_;
}

void ModelState::ChangeRecordColor::redo(ModelState& doc) {
    doc.model.subspecs.at(position_)->color = after_;
}

// ---- Settings

KWList settings_of(const SubSpecPtr& owner) {
    // Reads the settings through the edit call itself: the editor copies the list out and returns
    // false, so no edit is reported. The owner must have settings, as the pointer is not checked
    // here.
    KWList out;
    side_interface<ISubSpecProperties>(owner)->editProperties([&](KWList& list) {
        out = list;
        return false;
    });
    return out;
}

// Unlike the other records here, this one applies nothing: the edit is already made, so the caller
// passes the old settings and links, and the new ones are read from the live objects.
ModelState::ChangeRecordSettings::ChangeRecordSettings(ModelState& doc, SubSpecPtr owner,
                                                       KWList before,
                                                       std::vector<LinkDesc> links_before)
    : ChangeRecordBase(FitEffect::ends_results),
      owner_(std::move(owner)),
      before_(std::move(before)),
      links_before_(std::move(links_before)),
      links_after_(expression_links(doc.model)) {
    if (!side_interface<ISubSpecProperties>(owner_))
        throw std::invalid_argument("ChangeRecordSettings: a sub-spectrum with settings expected");
    after_ = settings_of(owner_);
    // The edit has changed no value yet: the dependents follow the push.
    freed_ = FreedValues(links_before_, links_after_, doc);
}

// Links count too, since an edit can free a link whose expression no longer compiles.
bool ModelState::ChangeRecordSettings::changes_document() const {
    return before_ != after_ || !same_links(links_before_, links_after_);
}

void ModelState::ChangeRecordSettings::put(ModelState& doc, const SubSpecPtr& owner,
                                           const KWList& settings,
                                           const std::vector<LinkDesc>& links,
                                           const KeptValues& freed) {
    // A list the object held reads again; one that does not changes
    // nothing and says so.
    const bool taken = side_interface<ISubSpecProperties>(owner)->editProperties([&](KWList& list) {
        list = settings;
        return true;
    });
    if (!taken)
        throw std::runtime_error(
            fmt::format("The settings of {} do not read again", to_utf8(owner->name())));
    // The settings come first, then the compile, then the links, so that each link returns to an
    // expression compiled under the settings it belonged to.
    doc.model.compile_all_expressions();
    set_expression_links(doc, links, freed);
}

void ModelState::ChangeRecordSettings::undo(ModelState& doc) {
    put(doc, owner_, before_, links_before_, freed_.before());
}

void ModelState::ChangeRecordSettings::redo(ModelState& doc) {
    put(doc, owner_, after_, links_after_, freed_.after());
}

// ---- Information ranges

ModelState::ChangeRecordInfoRanges::ChangeRecordInfoRanges(ModelState& doc, std::size_t position,
                                                           PointRanges ranges)
    : ChangeRecordBase(FitEffect::none), position_(position), after_(std::move(ranges)) {
    const Distribution* d = distribution_of(doc.model.subspecs.at(position)->subspec.get());
    if (!d) throw std::invalid_argument("ChangeRecordInfoRanges: a distribution expected");
    before_ = d->info_ranges();
    redo(doc);
}

// The position must hold a distribution, which the constructor has checked; the pointer is used
// unchecked here.
void ModelState::ChangeRecordInfoRanges::put(ModelState& doc, std::size_t position,
                                             const PointRanges& ranges) {
    distribution_of(doc.model.subspecs.at(position)->subspec.get())->set_info_ranges(ranges);
}

void ModelState::ChangeRecordInfoRanges::undo(ModelState& doc) { put(doc, position_, before_); }

void ModelState::ChangeRecordInfoRanges::redo(ModelState& doc) { put(doc, position_, after_); }

}  // namespace ost
