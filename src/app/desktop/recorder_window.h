// The recorder overlay: 300 points wide, shown centred near the bottom of the
// monitor under the mouse pointer without taking the keyboard focus, grown
// upwards with its bottom edge kept, and hidden. A missing window or a
// refused request is no error: every operation just does what it can.
// Main thread.
#pragma once

#include <optional>
#include <vector>

#include "shell/app.h"

namespace desktop {

inline constexpr double kRecorderWidth = 300;
inline constexpr double kRecorderHeight = 80;
// Between the overlay's bottom edge and the monitor's (the whole monitor,
// not the part a panel leaves free).
inline constexpr double kRecorderBottomMargin = 80;

// The first monitor whose area in points holds the pointer (left and top
// edges inside, right and bottom outside), else the primary one, else the
// first; none without monitors.
std::optional<shell::Monitor> monitor_for_recorder(const std::vector<shell::Monitor>& monitors,
                                                   const std::optional<shell::Point>& pointer);

// The overlay's top-left corner on the monitor, in points: centred, with its
// bottom edge kRecorderBottomMargin above the monitor's.
shell::Point recorder_position(const shell::Monitor& monitor);

// Sizes the overlay to 300 x 80, places it on the monitor under the pointer
// and shows it; with no monitor it is shown where it is.
void show_recorder(shell::App& app);
void hide_recorder(shell::App& app);
// 300 wide and `height` high, with the left and bottom edges where they were.
void resize_recorder(shell::App& app, double height);
// The overlay takes the keys only while its page needs them (its search
// field is open): it borrows the focus from the window the user was in, and
// gives it back when the page is done, when it hides, and before a paste, so
// that the paste lands where the user was.
void take_recorder_focus(shell::App& app);
void return_recorder_focus(shell::App& app);

}  // namespace desktop
