// Small services of the user interface: paths shortened for display, the
// resolution of a window, and fonts made from the system's fonts.
#pragma once

#include <string>
#include <string_view>

class QFont;
class QIcon;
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

// The desktop's icon of a freedesktop icon name ("edit-copy"); null when
// the icon theme lacks it. Where no theme with the standard icons is set
// (no desktop session, the offscreen platform) an installed Adwaita or
// Breeze theme stands in.
QIcon desktop_icon(const char* name);

// The program's icon: a six-line absorption spectrum on a tile, drawn at
// 16, 32, 48 and 64 pixels.
QIcon program_icon();

}  // namespace ost
