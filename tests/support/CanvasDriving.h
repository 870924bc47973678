#pragma once

// Driving the brush canvas as its screen does: a session to render with, touches and tab presses.

#include "engine/EditorManager.h"
#include "masking/ManualBlurCanvas.h"
#include "platform/Dispatcher.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"

#include <vector>

namespace test {

/// An editing session of its own, its queues run by hand.
struct CanvasSession {
    platform::InMemoryPreferences preferences;
    platform::NotificationCenter notifications;
    platform::ManualDispatcher dispatcher;
    engine::EditorManager manager { { preferences, notifications, dispatcher } };
};

/// One touch: a begin at the first position, a move to each further one, each event's previous
/// location being the position before. The finger stays down.
inline void beginAndMove(
    masking::ManualBlurCanvas& canvas, const std::vector<masking::PointF>& path)
{
    canvas.strokeBegin(path.front(), path.front());
    for (std::size_t i = 1; i < path.size(); ++i)
        canvas.strokeMove(path[i], path[i - 1]);
}

/// A touch dragged from `a` to `b` (top-layer positions) in `events` moves, then lifted.
inline void drag(
    masking::ManualBlurCanvas& canvas, masking::PointF a, masking::PointF b, int events = 12)
{
    std::vector<masking::PointF> path;
    for (int i = 0; i <= events; ++i) {
        const double t = double(i) / events;
        path.push_back({ a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t });
    }
    beginAndMove(canvas, path);
    canvas.strokeEnd(path.back(), path.back());
}

/// A tab pressed as the screen handles it: the flatten first, then the tool.
inline void press(masking::ManualBlurCanvas& canvas, masking::Tool tool)
{
    canvas.takeSnapshot();
    if (tool == masking::Tool::blur)
        canvas.selectBlur();
    else if (tool == masking::Tool::unblur)
        canvas.selectUnblur();
    else
        canvas.selectReset();
}

} // namespace test
