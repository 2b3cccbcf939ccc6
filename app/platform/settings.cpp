/*
 * Each call opens its own QSettings object, does one read or change and drops it, so the functions
 * share no state. Those that change something sync before they return, so the change is written
 * out at once instead of waiting for Qt's event loop.
 */
#include "app/platform/settings.h"

#include <QSettings>
#include <memory>

#include "app/platform/qt_text.h"

namespace ost {

namespace {

std::unique_ptr<QSettings> open_settings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       settings_organisation, settings_application);
}

}  // namespace

std::optional<std::uint32_t> settings_read_dword(std::u16string_view key) {
    const QVariant v = open_settings()->value(to_qstring(key));
    if (!v.isValid()) return {};
    bool ok = false;
    // Going through text accepts a number whether the store returns it as a number or as a string.
    // 4294967296 parses but does not fit 32 bits, so it counts as missing.
    const qulonglong n = v.toString().trimmed().toULongLong(&ok);
    if (!ok || n > 0xFFFFFFFFull) return {};
    return static_cast<std::uint32_t>(n);
}

void settings_write_dword(std::u16string_view key, std::uint32_t value) {
    const auto s = open_settings();
    s->setValue(to_qstring(key), static_cast<qulonglong>(value));
    s->sync();
}

std::optional<std::u16string> settings_read_string(std::u16string_view key) {
    const QVariant v = open_settings()->value(to_qstring(key));
    // Only a missing value gives nothing; a stored empty string comes back as an empty string.
    if (!v.isValid()) return {};
    return from_qstring(v.toString());
}

void settings_write_string(std::u16string_view key, std::u16string_view value) {
    const auto s = open_settings();
    s->setValue(to_qstring(key), to_qstring(value));
    s->sync();
}

void settings_remove(std::u16string_view key) {
    const auto s = open_settings();
    s->remove(to_qstring(key));
    s->sync();
}

}  // namespace ost
