// Small services of the user interface: paths shortened for display, the
// resolution of a window, and fonts made from the system's fonts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text/message_texts.h"

class QColor;
class QFont;
class QIcon;
class QImage;
class QWidget;

namespace ost {

// A path of seven or more elements (the root "/" counts as one) keeps its
// first two, "..." and its last two: /home/ann/data/2024/run/a.mdl becomes
// /home/.../run/a.mdl, a/b/c/d/e/f/g becomes a/b/.../f/g. Shorter paths
// come back unchanged.
std::u16string shorten_path(std::u16string_view path);

// Dots per inch of a window: 96 times its device pixel ratio; 96 for none.
int get_dpi_for_window(const QWidget* window);

// n × numerator / denominator rounded half away from zero; -1 for a zero
// denominator.
int mul_div(int n, int numerator, int denominator);

// Which of the system's fonts a window takes.
enum class UiFont { message, menu };

// The system font's height in pixels at `dpi` (negative: character
// height), scaled by percent with mul_div: -12 at 120 % gives -14.
int ui_font_height(int system_height, int percent);

// Replaces holder by the chosen system font at `dpi`, its height scaled by
// percent (the message font at 120 % for grids, the menu font at 100 % for
// the main window). The size is set in logical pixels, which Qt maps to
// the screen itself. Without a GUI application the holder gets Qt's
// default font.
void create_ui_font(QFont& holder, UiFont which, int dpi, int percent);

// The shape of the desktop theme's symbolic icon of a freedesktop icon name
// ("edit-copy" looks for "edit-copy-symbolic") at size × size pixels, as a
// mask: white, the shape in its alpha. Null when the theme lacks it. Where
// no theme with the standard icons is set (no desktop session, the
// offscreen platform) an installed Adwaita or Breeze theme stands in.
QImage desktop_symbolic_shape(const char* name, int size);

// How opaque a disabled icon of tinted_icon is.
inline constexpr double disabled_icon_opacity = 0.3;

// An icon whose pictures are the masks filled with `color`; its disabled
// form is the same colour at disabled_icon_opacity, so that an enabled
// button stands out from a disabled one whatever the theme.
QIcon tinted_icon(const std::vector<QImage>& masks, const QColor& color);

// Qt's own translations of `language` for the standard buttons and dialogs
// ("&Yes", "Cancel", the file and colour choosers), from Qt's translation
// folder; English takes none. Replaces what an earlier call installed.
// False when the language's translation file is missing.
bool install_qt_translations(UiLanguage language);

// The program's icon: a six-line absorption spectrum on a tile, drawn at
// 16, 32, 48 and 64 pixels.
QIcon program_icon();

}  // namespace ost
