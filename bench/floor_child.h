// What the two programs measured side by side at the tick share: they take their
// orders from the benchmark on standard input ("run N" plays N ticks, then they
// answer "done"), and they steer the snake round the loop by key presses, posted
// to the widget that takes them as the window system would deliver them.
#pragma once

#include "bench/loop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace floorchild {

inline constexpr int Interval = 30;
inline constexpr std::size_t Length = 105;

inline int KeyFor(std::uint8_t heading) {
    switch (heading) {
    case DirUp:
        return Qt::Key_Up;
    case DirDown:
        return Qt::Key_Down;
    case DirLeft:
        return Qt::Key_Left;
    default:
        return Qt::Key_Right;
    }
}

// After the head has moved on to loop index `head`: presses the arrow for the next
// step when it is a turn.
inline void SteerByKey(QWidget* target, const std::vector<Cell>& loop, std::size_t head,
                       std::uint8_t heading) {
    const std::uint8_t wanted = Heading(loop[head], loop[(head + 1) % loop.size()]);
    if (wanted != heading) {
        QApplication::postEvent(target,
                                new QKeyEvent(QEvent::KeyPress, KeyFor(wanted), Qt::NoModifier));
    }
}

// Says "ready", then runs each order; `run(n)` plays n ticks and returns when they
// are done.
inline int Serve(const std::function<void(int)>& run) {
    std::printf("ready\n");
    std::fflush(stdout);
    std::string word;
    int ticks = 0;
    while (std::cin >> word >> ticks && word == "run") {
        run(ticks);
        std::printf("done\n");
        std::fflush(stdout);
    }
    return 0;
}

} // namespace floorchild
