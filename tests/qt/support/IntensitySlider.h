#pragma once

// Moving an editor's intensity slider as the user does. Either editor: the screen has
// `blurIntensitySlider()` and `intensityRested()`.

#include "ui/Slider.h"

namespace test {

/// The slider moved as by the user and is still held: the value, then its signal.
template <class Screen> void drag(Screen& screen, float value)
{
    ui::Slider* slider = screen.blurIntensitySlider();
    slider->setValue(value);
    emit slider->valueChanged(value);
}

/// The slider moved, then rested: the rest comes when the test says, not after a clock's
/// `chrome::kIntensityRestMs`.
template <class Screen> void slide(Screen& screen, float value)
{
    drag(screen, value);
    screen.intensityRested();
}

} // namespace test
